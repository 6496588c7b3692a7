// Saved state of the device models.
//
// A model declares its state once, in `template <class V> void
// visit_state(V &v)`, as one v("name", member) per member. The same list
// saves (StateSaver), loads (StateLoader) and measures (StateSizer) the
// state, so nothing can be saved and then forgotten on load, and a saved
// state names its values when two of them must be compared (the board's
// first_difference()).
//
// Values are written field by field: integers byte for byte, bools as one
// byte 0 or 1, enums as their underlying integer, arrays element by element,
// sequences (vector, deque, string) as a 64-bit count and their elements,
// pairs and structs through their own visit_state. The writer takes nothing
// else: a struct with padding, or any value whose bytes are not all value,
// does not compile, so two equal states always save as the same bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace sim {

// The values the writer copies byte for byte: integers, whose every byte is
// value. A bool has one bit of value in eight, an enum can hold what is no
// enumerator, a struct can have padding: those are visited instead.
template <class T>
inline constexpr bool kPlainState = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                    std::has_unique_object_representations_v<T>;

// Byte buffer for the models' saved state.
class StateWriter {
public:
    template <class T> void put(const T &v) { put(&v, 1); }
    template <class T> void put(const T *v, size_t n)
    {
        static_assert(kPlainState<T>,
                      "saved state must have no padding: visit bools, enums and structs field by field");
        const auto *p = reinterpret_cast<const uint8_t *>(v);
        bytes.insert(bytes.end(), p, p + n * sizeof(T));
    }

    std::vector<uint8_t> bytes;
    // When set, where each saved value begins and its name ("tx_log[2].at"),
    // in order: how a difference between two states is told by name.
    std::vector<std::pair<size_t, std::string>> *names = nullptr;
};

class StateReader {
public:
    explicit StateReader(const std::vector<uint8_t> &b) : bytes(b) {}
    template <class T> void get(T &v) { get(&v, 1); }
    template <class T> void get(T *v, size_t n)
    {
        static_assert(kPlainState<T>,
                      "saved state must have no padding: visit bools, enums and structs field by field");
        if (!ok || n > left() / sizeof(T)) {
            ok = false;
            return;
        }
        if (n != 0) std::memcpy(v, bytes.data() + pos, n * sizeof(T));
        pos += n * sizeof(T);
    }
    size_t left() const { return bytes.size() - pos; }

    const std::vector<uint8_t> &bytes;
    size_t pos = 0;
    bool ok = true;
};

namespace state_detail {

template <class T> struct is_std_array : std::false_type {};
template <class T, size_t N> struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T> struct is_sequence : std::false_type {};
template <class T, class A> struct is_sequence<std::vector<T, A>> : std::true_type {};
template <class T, class A> struct is_sequence<std::deque<T, A>> : std::true_type {};
template <class C, class Tr, class A> struct is_sequence<std::basic_string<C, Tr, A>> : std::true_type {};
template <class T> struct is_contiguous : std::is_array<T> {};
template <class T, size_t N> struct is_contiguous<std::array<T, N>> : std::true_type {};
template <class T, class A> struct is_contiguous<std::vector<T, A>> : std::true_type {};
template <class C, class Tr, class A> struct is_contiguous<std::basic_string<C, Tr, A>> : std::true_type {};
template <class T> struct is_pair : std::false_type {};
template <class A, class B> struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T, class V, class = void> struct has_visit : std::false_type {};
template <class T, class V>
struct has_visit<T, V, std::void_t<decltype(std::declval<T &>().visit_state(std::declval<V &>()))>>
    : std::true_type {};
template <class T>
using element_t = std::remove_cv_t<std::remove_reference_t<decltype(*std::begin(std::declval<T &>()))>>;
template <class> inline constexpr bool kNoRule = false;

// How a value is visited; each visitor supplies the leaves.
enum class Kind { Bool, Enum, Plain, Array, Sequence, Pair, Struct };
template <class T, class V> constexpr Kind kind_of()
{
    if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
    else if constexpr (std::is_enum_v<T>) return Kind::Enum;
    else if constexpr (kPlainState<T>) return Kind::Plain;
    else if constexpr (std::is_array_v<T> || is_std_array<T>::value) return Kind::Array;
    else if constexpr (is_sequence<T>::value) return Kind::Sequence;
    else if constexpr (is_pair<T>::value) return Kind::Pair;
    else if constexpr (has_visit<T, V>::value) return Kind::Struct;
    else static_assert(kNoRule<T>, "no rule to save this value: give it a visit_state()");
}

}  // namespace state_detail

// Counts the bytes a value saves as, sequences at their count alone: the
// least an element of a sequence can take, which bounds the count a loader
// accepts.
class StateSizer {
public:
    template <class T> void operator()(const char *, T &v) { value(v); }
    template <class T> void value(T &v)
    {
        using namespace state_detail;
        constexpr Kind k = kind_of<T, StateSizer>();
        if constexpr (k == Kind::Bool) bytes += 1;
        else if constexpr (k == Kind::Enum) bytes += sizeof(std::underlying_type_t<T>);
        else if constexpr (k == Kind::Plain) bytes += sizeof(T);
        else if constexpr (k == Kind::Array) for (auto &e : v) value(e);
        else if constexpr (k == Kind::Sequence) bytes += sizeof(uint64_t);
        else if constexpr (k == Kind::Pair) { value(v.first); value(v.second); }
        else v.visit_state(*this);
    }
    template <class T> static size_t least()
    {
        static const size_t n = [] {
            T e{};
            StateSizer s;
            s.value(e);
            return std::max<size_t>(s.bytes, 1);
        }();
        return n;
    }
    size_t bytes = 0;
};

class StateSaver {
public:
    explicit StateSaver(StateWriter &out) : out_(out) {}
    template <class T> void operator()(const char *name, const T &v)
    {
        size_t mark = path_.size();
        if (out_.names) {
            if (!path_.empty()) path_ += '.';
            path_ += name;
        }
        value(v);
        path_.resize(mark);
    }

private:
    template <class T> void value(const T &v)
    {
        using namespace state_detail;
        constexpr Kind k = kind_of<T, StateSaver>();
        if constexpr (k == Kind::Bool) plain(static_cast<uint8_t>(v ? 1 : 0));
        else if constexpr (k == Kind::Enum) plain(static_cast<std::underlying_type_t<T>>(v));
        else if constexpr (k == Kind::Plain) plain(v);
        else if constexpr (k == Kind::Array) elements(v);
        else if constexpr (k == Kind::Sequence) {
            plain(static_cast<uint64_t>(v.size()));
            elements(v);
        } else if constexpr (k == Kind::Pair) {
            (*this)("first", v.first);
            (*this)("second", v.second);
        } else {
            // The saving visitor only reads what it is shown.
            const_cast<T &>(v).visit_state(*this);
        }
    }
    template <class S> void elements(const S &s)
    {
        using E = state_detail::element_t<const S>;
        if constexpr (kPlainState<E> && state_detail::is_contiguous<S>::value) {
            if (!out_.names) {
                out_.put(std::data(s), std::size(s));
                return;
            }
        }
        size_t i = 0;
        for (const auto &e : s) {
            size_t mark = path_.size();
            if (out_.names) path_ += "[" + std::to_string(i++) + "]";
            value(e);
            path_.resize(mark);
        }
    }
    template <class T> void plain(const T &v)
    {
        if (out_.names) out_.names->emplace_back(out_.bytes.size(), path_);
        out_.put(v);
    }

    StateWriter &out_;
    std::string path_;
};

class StateLoader {
public:
    explicit StateLoader(StateReader &in) : in_(in) {}
    template <class T> void operator()(const char *, T &v)
    {
        if (in_.ok) value(v);
    }

private:
    template <class T> void value(T &v)
    {
        using namespace state_detail;
        constexpr Kind k = kind_of<T, StateLoader>();
        if constexpr (k == Kind::Bool) {
            uint8_t b = 0;
            in_.get(b);
            if (b > 1) in_.ok = false;
            v = b != 0;
        } else if constexpr (k == Kind::Enum) {
            std::underlying_type_t<T> u{};
            in_.get(u);
            v = static_cast<T>(u);
        } else if constexpr (k == Kind::Plain) {
            in_.get(v);
        } else if constexpr (k == Kind::Array) {
            elements(v);
        } else if constexpr (k == Kind::Sequence) {
            sequence(v);
        } else if constexpr (k == Kind::Pair) {
            value(v.first);
            value(v.second);
        } else {
            v.visit_state(*this);
        }
    }
    template <class S> void elements(S &s)
    {
        using E = state_detail::element_t<S>;
        if constexpr (kPlainState<E> && state_detail::is_contiguous<S>::value) {
            in_.get(std::data(s), std::size(s));
        } else {
            for (auto &e : s) {
                if (!in_.ok) return;
                value(e);
            }
        }
    }
    template <class S> void sequence(S &s)
    {
        using E = typename S::value_type;
        uint64_t n = 0;
        in_.get(n);
        s.clear();
        // A count that the bytes left cannot hold is refused before anything
        // is allocated for it.
        if (!in_.ok || n > in_.left() / StateSizer::least<E>()) {
            in_.ok = false;
            return;
        }
        if constexpr (kPlainState<E> && state_detail::is_contiguous<S>::value) {
            s.resize(static_cast<size_t>(n));
            in_.get(s.data(), s.size());
        } else {
            for (uint64_t i = 0; i < n && in_.ok; ++i) {
                E e{};
                value(e);
                s.push_back(std::move(e));
            }
        }
    }

    StateReader &in_;
};

// A model's save() and load() in terms of its visit_state().
template <class M> void save_state(const M &m, StateWriter &out)
{
    StateSaver s(out);
    // The saving visitor only reads the model.
    const_cast<M &>(m).visit_state(s);
}

template <class M> bool load_state(M &m, StateReader &in)
{
    StateLoader l(in);
    m.visit_state(l);
    return in.ok;
}

}  // namespace sim
