// The sharing tables: a constant equal to one decoded earlier becomes that
// earlier object, so the blob's values are unique across all its sections.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "refs/ref.h"

namespace constants {

// Holds a reference to every object entered: a value used only as the
// argument of another (say a complex call) must stay alive while its entry
// can still be found.
template <class Key, class Hash = std::hash<Key>>
class KindTable {
 public:
  // Borrowed; null when no equal value was entered.
  PyObject* find(const Key& key) const {
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : found->second.get();
  }
  void enter(Key key, PyObject* object) { entries_.emplace(std::move(key), refs::Ref::borrow(object)); }

 private:
  std::unordered_map<Key, refs::Ref, Hash> entries_;
};

// A container's elements by identity, in order; for a dict key, value, key,
// value, ... Elements are shared or interned before their container, so equal
// identities mean equal containers without comparing by value (which would
// join 1, 1.0 and True).
using Elements = std::vector<PyObject*>;
struct ElementsHash {
  std::size_t operator()(const Elements& elements) const;
};
using ContainerTable = KindTable<Elements, ElementsHash>;

class SharingTables {
 public:
  // Key: sign byte and minimal big-endian magnitude, so equal numbers meet
  // whichever tag encoded them.
  KindTable<std::string> ints;
  // Key: the bit pattern, which keeps -0.0 apart from +0.0.
  KindTable<std::uint64_t> floats;
  KindTable<std::string> bytes;
  ContainerTable tuples;
  ContainerTable lists;
  ContainerTable dicts;
  ContainerTable sets;
  ContainerTable frozensets;
};

Elements elements_of_sequence(PyObject* tuple_or_list);
Elements entries_of_dict(PyObject* dict);
Elements elements_of_set(PyObject* set_or_frozenset);

}  // namespace constants
