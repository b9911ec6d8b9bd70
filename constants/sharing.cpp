/*
 * Reduces a container to the list of its element pointers and hashes that list, giving the key for
 * a container table. The pointers are borrowed, so a key is good only while the container still
 * holds its elements.
 */
#include "constants/sharing.h"

#include <functional>

namespace constants {

std::size_t ElementsHash::operator()(const Elements& elements) const {
  // Mixing each pointer with the running hash makes order count; an empty list hashes to its size,
  // 0.
  std::size_t hash = elements.size();
  for (PyObject* element : elements) {
    hash ^= std::hash<PyObject*>{}(element) + 0x9e3779b97f4a7c15 + (hash << 6) + (hash >> 2);
  }
  return hash;
}

Elements elements_of_sequence(PyObject* tuple_or_list) {
  PyObject** items = PySequence_Fast_ITEMS(tuple_or_list);
  return Elements(items, items + PySequence_Fast_GET_SIZE(tuple_or_list));
}

Elements entries_of_dict(PyObject* dict) {
  Elements entries;
  entries.reserve(2 * static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
  Py_ssize_t position = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(dict, &position, &key, &value)) {
    entries.push_back(key);
    entries.push_back(value);
  }
  return entries;
}

Elements elements_of_set(PyObject* set_or_frozenset) {
  Elements elements;
  elements.reserve(static_cast<std::size_t>(PySet_GET_SIZE(set_or_frozenset)));
  // The order follows the set's hash table, not insertion.
  Py_ssize_t position = 0;
  PyObject* element;
  Py_hash_t hash;
  while (_PySet_NextEntry(set_or_frozenset, &position, &element, &hash)) {
    elements.push_back(element);
  }
  return elements;
}

}  // namespace constants
