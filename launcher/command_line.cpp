// The options are few and fixed, and Qt's own must pass through untouched (a
// parser such as getopt would reorder or reject them), so one pass over the
// arguments reads them.
#include "launcher/command_line.h"

#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace launcher {

namespace {

using namespace std::string_view_literals;

constexpr char usage[] =
    "Usage: dove [OPTION]... [ARCHIVE]...\n"
    "Convert job archives: remove the job description's Recipe and every layer's\n"
    "LayerStartPosZInUM, and write the description back into the archive.\n"
    "\n"
    "Without an ARCHIVE, the window opens and you choose one there; each ARCHIVE\n"
    "given is converted at once, as one dropped on the window is.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "  --             take every argument after it as an ARCHIVE\n"
    "\n"
    "Qt's options pass through to Qt, among them:\n"
    "  -platform NAME   the window system (xcb, wayland, offscreen)\n"
    "  -style NAME      the widget style (Fusion, Windows)\n"
    "  -display NAME    the X display to open\n"
    "  -reverse         lay the window out right to left\n"
    "\n"
    "Exit status: 0 when the window was closed, 1 when the program could not\n"
    "start (no display) or failed, 2 for a wrong command line, 130 after Ctrl+C.\n"
    "See dove(1).\n";

constexpr char no_display[] = "dove: no display: start Dove from a desktop session, or under xvfb-run\n";

// Qt's own options, which QApplication takes out of the command line, with
// one dash or two: those followed by a value, then those that stand alone.
// -display, -geometry, -title, -icon, -name, -visual and the grab and sync
// switches are the X11 window system's.
constexpr std::wstring_view qt_valued[] = {
    L"platform"sv, L"platformpluginpath"sv, L"platformtheme"sv, L"plugin"sv, L"qwindowgeometry"sv,
    L"qwindowtitle"sv, L"qwindowicon"sv, L"style"sv, L"stylesheet"sv, L"session"sv,
    L"display"sv, L"geometry"sv, L"title"sv, L"icon"sv, L"name"sv, L"visual"sv};
constexpr std::wstring_view qt_alone[] = {L"reverse"sv, L"widgetcount"sv, L"testability"sv,
                                          L"nograb"sv, L"dograb"sv, L"sync"sv};

template <std::size_t n>
bool among(std::wstring_view name, const std::wstring_view (&names)[n]) {
  for (std::wstring_view known : names) {
    if (name == known) {
      return true;
    }
  }
  return false;
}

enum class Request { start, help, version, unknown_option, missing_value };

// What the command line asks for; for a wrong one, the argument at fault. The
// window system named by -platform and a -display count for the display check.
struct Reading {
  Request request = Request::start;
  const wchar_t* fault = nullptr;
  const wchar_t* platform = nullptr;
  bool display_given = false;
};

// Qt's option at argv[index], stepping over its value; false for an
// argument that is not one.
bool read_qt_option(int argc, wchar_t** argv, int& index, Reading& reading) {
  std::wstring_view name = argv[index] + 1;
  if (name.starts_with(L'-')) {
    name.remove_prefix(1);
  }
  // Qt's style options take their value after '=' too.
  if (name.starts_with(L"style=") || name.starts_with(L"stylesheet=") || among(name, qt_alone)) {
    return true;
  }
  if (!among(name, qt_valued)) {
    return false;
  }
  if (index + 1 == argc) {
    reading.request = Request::missing_value;
    reading.fault = argv[index];
    return true;
  }
  ++index;
  if (name == L"platform") {
    reading.platform = argv[index];
  }
  reading.display_given = reading.display_given || name == L"display";
  return true;
}

Reading read_command_line(int argc, wchar_t** argv) {
  Reading reading;
  for (int index = 1; index < argc && reading.request == Request::start; ++index) {
    std::wstring_view argument = argv[index];
    if (argument == L"--") {
      break;
    }
    if (argument == L"-h" || argument == L"--help") {
      reading.request = Request::help;
    } else if (argument == L"--version") {
      reading.request = Request::version;
    } else if (argument.size() > 1 && argument.starts_with(L'-') && !read_qt_option(argc, argv, index, reading)) {
      reading.request = Request::unknown_option;
      reading.fault = argv[index];
    }
  }
  return reading;
}

// Qt's platforms that open windows on a display: xcb (X11) and the Wayland
// ones, the default when neither -platform nor QT_QPA_PLATFORM names one. A
// list ("wayland;xcb") needs one when each of its entries does.
bool needs_display(std::wstring_view rest) {
  do {
    std::wstring_view entry = rest.substr(0, rest.find(L';'));
    if (!entry.empty() && !entry.starts_with(L"xcb") && !entry.starts_with(L"wayland")) {
      return false;
    }
    rest.remove_prefix(entry.size() == rest.size() ? rest.size() : entry.size() + 1);
  } while (!rest.empty());
  return true;
}

bool set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// QT_QPA_PLATFORM as the platform's name; the names are ASCII, and any
// other byte widened as it is matches none of them either.
std::wstring environment_platform() {
  const char* value = std::getenv("QT_QPA_PLATFORM");
  std::wstring platform;
  for (const char* c = value != nullptr ? value : ""; *c != '\0'; ++c) {
    platform.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  }
  return platform;
}

bool display_missing(const Reading& reading) {
  std::wstring from_environment = environment_platform();
  const wchar_t* platform = reading.platform != nullptr ? reading.platform : from_environment.c_str();
  return needs_display(platform) && !reading.display_given && !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

// The argument as the user typed it, in the locale's encoding.
void print_argument(const wchar_t* argument) {
  char* encoded = Py_EncodeLocale(argument, nullptr);
  std::fputs(encoded != nullptr ? encoded : "?", stderr);
  PyMem_Free(encoded);
}

Answer refuse(const char* before, const wchar_t* argument, const char* after) {
  std::fputs(before, stderr);
  print_argument(argument);
  std::fputs(after, stderr);
  std::fputs(usage, stderr);
  return {false, 2};
}

}  // namespace

Answer answer_command_line(int argc, wchar_t** argv) {
  Reading reading = read_command_line(argc, argv);
  switch (reading.request) {
    case Request::help: std::fputs(usage, stdout); return {false, 0};
    case Request::version: std::fputs("dove " DOVE_VERSION "\n", stdout); return {false, 0};
    case Request::unknown_option: return refuse("dove: unrecognized option '", reading.fault, "'\n");
    case Request::missing_value: return refuse("dove: option '", reading.fault, "' requires a value\n");
    case Request::start: break;
  }
  if (display_missing(reading)) {
    std::fputs(no_display, stderr);
    return {false, 1};
  }
  return {true, 0};
}

}  // namespace launcher
