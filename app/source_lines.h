// The source lines of the module __main__: each statement's line, named once.
// The code objects take their first lines from here, the module body and the
// functions record these lines before each statement, and the tests read this
// file for the lines they expect (tests/e2e/harness.py parses it: keep to one
// `inline constexpr int name = line;` per statement inside its function's
// namespace).
#pragma once

namespace app::line {

namespace module {
inline constexpr int first = 1;
inline constexpr int import_bootstrap = 1;
inline constexpr int import_zipfile = 2;
inline constexpr int import_json = 5;
inline constexpr int import_pandas = 6;
inline constexpr int import_pyqt6 = 7;
inline constexpr int import_pyqt5_widgets = 8;
inline constexpr int import_form = 9;
inline constexpr int create_application = 115;
inline constexpr int create_main_window = 117;
inline constexpr int create_form = 118;
inline constexpr int set_up_form = 119;
inline constexpr int show_window = 120;
inline constexpr int connect_browse = 122;
inline constexpr int connect_run = 123;
inline constexpr int connect_finish = 124;
inline constexpr int run_event_loop = 126;
}  // namespace module

namespace change_info_file {
inline constexpr int first = 12;
inline constexpr int open_archive = 26;
inline constexpr int open_description = 27;
inline constexpr int read_description = 28;
inline constexpr int layer_loop = 29;
inline constexpr int remove_layer_position = 30;
inline constexpr int remove_recipe = 31;
inline constexpr int close_archive = 32;
inline constexpr int close_description = 33;
inline constexpr int save = 34;
inline constexpr int report_strange_version = 36;
inline constexpr int return_description = 37;
}  // namespace change_info_file

namespace save_data {
inline constexpr int first = 39;
inline constexpr int temp_path = 50;
inline constexpr int with_archives = 52;
inline constexpr int member_loop = 55;
inline constexpr int skip_description = 56;
inline constexpr int copy_member = 57;
inline constexpr int flush_to_disk = 58;
inline constexpr int replace_archive = 59;
inline constexpr int write_description = 61;
inline constexpr int report_saved = 62;
}  // namespace save_data

namespace browse_files {
inline constexpr int first = 67;
inline constexpr int create_application = 74;
inline constexpr int create_dialog = 75;
inline constexpr int set_file_mode = 76;
inline constexpr int set_option = 77;
inline constexpr int run_dialog = 79;
inline constexpr int selected_files = 80;
inline constexpr int show_choice = 82;
inline constexpr int return_choice = 83;
}  // namespace browse_files

namespace finish {
inline constexpr int first = 100;
inline constexpr int end_program = 109;
}  // namespace finish

namespace lambda {
inline constexpr int first = 123;
inline constexpr int convert_chosen_archive = 123;
}  // namespace lambda

}  // namespace app::line
