#pragma once
// `SortedObject`: the member list of a JSON object as one array of (name, value) pairs kept in
// byte order of the names, for `Json`. It reads and iterates like std::map (lookups by binary
// search, members in key order), but holds its members side by side: a drink of four members
// takes about half the memory of four tree nodes, each a block of its own. A long history holds
// hundreds of thousands of such objects.
//
// Unlike std::map, adding or taking out a member moves the members after it: references and
// iterators into an object do not outlive a change of that same object's member list (changing a
// member's value in place is not such a change). Insertion in the middle costs a move of the
// members after it; the objects of the program's files are small, or filled in key order.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace zavo {

template <class Key, class T, class IgnoredCompare = std::less<>, class IgnoredAllocator = void>
class SortedObject {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<Key, T>;
  using key_compare = std::less<>;
  using Container = std::vector<value_type>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  using reference = value_type&;
  using const_reference = const value_type&;

  SortedObject() = default;
  template <class Allocator>
  explicit SortedObject(const Allocator& /*unused*/) {}
  template <class It>
  SortedObject(It first, It last) {
    insert(first, last);
  }
  template <class It, class Allocator>
  SortedObject(It first, It last, const Allocator& /*unused*/) {
    insert(first, last);
  }
  SortedObject(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  const_iterator cbegin() const noexcept { return items_.cbegin(); }
  const_iterator cend() const noexcept { return items_.cend(); }
  auto rbegin() noexcept { return items_.rbegin(); }
  auto rend() noexcept { return items_.rend(); }
  auto rbegin() const noexcept { return items_.rbegin(); }
  auto rend() const noexcept { return items_.rend(); }
  size_type size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  size_type max_size() const noexcept { return items_.max_size(); }
  void clear() noexcept { items_.clear(); }

  template <class K>
  const_iterator lower_bound(const K& key) const {
    return std::lower_bound(items_.begin(), items_.end(), key, Before{});
  }
  template <class K>
  const_iterator upper_bound(const K& key) const {
    return std::upper_bound(items_.begin(), items_.end(), key, After{});
  }
  template <class K>
  const_iterator find(const K& key) const {
    const auto [at, there] = seek(key);
    return there ? at : items_.end();
  }
  template <class K>
  const T& at(const K& key) const {
    const auto it = find(key);
    if (it == items_.end()) throw std::out_of_range("key not found");
    return it->second;
  }
  // The same, for changing what they find.
  template <class K>
  iterator lower_bound(const K& key) {
    return mutable_at(std::as_const(*this).lower_bound(key));
  }
  template <class K>
  iterator upper_bound(const K& key) {
    return mutable_at(std::as_const(*this).upper_bound(key));
  }
  template <class K>
  iterator find(const K& key) {
    return mutable_at(std::as_const(*this).find(key));
  }
  template <class K>
  T& at(const K& key) {
    return const_cast<T&>(std::as_const(*this).at(key));
  }
  template <class K>
  size_type count(const K& key) const {
    return contains(key) ? 1 : 0;
  }
  template <class K>
  bool contains(const K& key) const {
    return seek(key).second;
  }

  // The member named `key`: the one there, or a new one made from `value`.
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    const auto [at, there] = seek(key);
    if (there) return {mutable_at(at), false};
    return {place(mutable_at(at), Key(std::forward<K>(key)), T(std::forward<V>(value))), true};
  }
  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    const auto [at, there] = seek(key);
    if (!there) return {place(mutable_at(at), Key(std::forward<K>(key)), T(std::forward<V>(value))), true};
    auto it = mutable_at(at);
    it->second = std::forward<V>(value);
    return {it, false};
  }
  std::pair<iterator, bool> insert(const value_type& member) { return emplace(member.first, member.second); }
  std::pair<iterator, bool> insert(value_type&& member) {
    return emplace(std::move(member.first), std::move(member.second));
  }
  // As std::map's: the hint is a guess of the place, checked before it is used.
  iterator insert(const_iterator hint, value_type member) {
    const auto at = mutable_at(hint);
    if ((at == items_.begin() || key_compare{}(std::prev(at)->first, member.first)) &&
        (at == items_.end() || key_compare{}(member.first, at->first))) {
      return place(at, std::move(member.first), std::move(member.second));
    }
    return insert(std::move(member)).first;
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }

  iterator erase(const_iterator pos) { return items_.erase(pos); }
  iterator erase(iterator pos) { return items_.erase(pos); }
  iterator erase(const_iterator first, const_iterator last) { return items_.erase(first, last); }
  template <class K>
  requires(!std::is_convertible_v<const K&, const_iterator> && !std::is_convertible_v<const K&, iterator>) size_type
      erase(const K& key) {
    auto it = find(key);
    if (it == items_.end()) return 0;
    items_.erase(it);
    return 1;
  }

  // For a reader filling an object: the member goes last, whatever its name, and seal() then
  // puts the members in key order. A reader of a file written in any order so costs one sort,
  // not a move of the members after each one it adds.
  T& append_unordered(Key&& key, T&& value) { return place(items_.end(), std::move(key), std::move(value))->second; }
  // Puts the members in key order; of members named alike, the one added last stays.
  void seal() {
    const auto ordered = std::adjacent_find(items_.begin(), items_.end(), [](const value_type& a, const value_type& b) {
                           return !key_compare{}(a.first, b.first);
                         }) == items_.end();
    if (ordered) return;
    std::stable_sort(items_.begin(), items_.end(),
                     [](const value_type& a, const value_type& b) { return key_compare{}(a.first, b.first); });
    auto out = items_.begin();
    for (auto it = items_.begin(); it != items_.end();) {
      auto next = std::next(it);
      while (next != items_.end() && next->first == it->first) it = next++;
      if (out != it) *out = std::move(*it);
      ++out;
      it = next;
    }
    items_.erase(out, items_.end());
  }

  // Takes out every member `drop` holds for; the others keep their order.
  template <class Pred>
  size_type erase_if(Pred drop) {
    return std::erase_if(items_, drop);
  }

  friend bool operator==(const SortedObject& a, const SortedObject& b) { return a.items_ == b.items_; }
  friend bool operator<(const SortedObject& a, const SortedObject& b) { return a.items_ < b.items_; }

 private:
  struct Before {
    template <class K>
    bool operator()(const value_type& member, const K& key) const {
      return key_compare{}(member.first, key);
    }
  };
  struct After {
    template <class K>
    bool operator()(const K& key, const value_type& member) const {
      return key_compare{}(key, member.first);
    }
  };

  // Where a member named `key` is or would go, and whether it is there.
  template <class K>
  std::pair<const_iterator, bool> seek(const K& key) const {
    const auto at = lower_bound(key);
    return {at, at != items_.end() && !key_compare{}(key, at->first)};
  }
  iterator mutable_at(const_iterator at) { return items_.begin() + (at - items_.cbegin()); }

  // Puts a member at `at` (its place in key order). Small objects grow by one member at a time,
  // so an object read from a file holds little room it does not use.
  iterator place(iterator at, Key&& key, T&& value) {
    if (items_.size() == items_.capacity()) {
      const auto offset = at - items_.begin();
      const size_type n = items_.size();
      items_.reserve(n < 8 ? n + 1 : n + n / 2);
      at = items_.begin() + offset;
    }
    return items_.emplace(at, std::move(key), std::move(value));
  }

  Container items_;
};

}  // namespace zavo
