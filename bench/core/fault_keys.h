// Fault keys as the devices declare them. A device that can be made faulty
// owns a record of its faults and one row per key of it: the key's name,
// the member it sets (a flag or an integer with its range) or, for a key
// written as a table or a list, its shape, a value the reader accepts and
// its own reading; and one line of help. The bench-file reader walks the
// rows of every part of a board or card, and the bench's documents (the
// manual page's key lists, the fuzz dictionary, the all-keys seed) are
// printed from the same rows by tools/bench_keys.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace bench {

// Faults that appear at a board time (`after_ms`): at most a day in.
constexpr int64_t kLatestFaultMs = 86'400'000;

// One table of the bench file as a fault's reading sees it; the bench-file
// reader gives it. Every refusal names the key's path and the reason, and
// ends the reading of the file.
class FaultSource {
 public:
  virtual std::string keyPath(const std::string& key) const = 0;
  virtual bool has(const std::string& key) const = 0;
  virtual int64_t integer(const std::string& key, int64_t fallback, int64_t lo, int64_t hi) = 0;
  virtual bool boolean(const std::string& key, bool fallback) = 0;
  // A string, one of `allowed` unless it is empty.
  virtual std::string text(const std::string& key, const std::string& fallback,
                           const std::vector<std::string>& allowed) = 0;
  // Each element of the array `key`, which must be a table (else "expected a
  // table " + shape), with its index.
  virtual void eachTable(const std::string& key, const std::string& shape,
                         const std::function<void(FaultSource&, size_t)>& read) = 0;
  // Each element of the array `key`, a string that is one of `allowed`.
  virtual void eachText(const std::string& key, const std::vector<std::string>& allowed,
                        const std::function<void(const std::string&)>& read) = 0;
  // The table `key`, when the file has it.
  virtual void table(const std::string& key, const std::function<void(FaultSource&)>& read) = 0;
  // Every key of this table has been read: any other is refused as unknown.
  virtual void finish() = 0;
  [[noreturn]] virtual void refuse(const std::string& path, const std::string& reason) = 0;

 protected:
  ~FaultSource() = default;
};

// One fault key of the record F. A flag or an integer (made by flagKey or
// integerKey) reads and shows its member; any other key gives its shape, an
// example and its own reading.
template <class F>
struct FaultKey {
  const char* name;
  const char* help = "";
  int64_t lo = 0, hi = 0;  // an integer's range
  const char* shape = nullptr;
  const char* example = nullptr;
  void (*read)(FaultSource&, F&) = nullptr;
  // A flag or an integer: its reading and its value in a record.
  void (*readMember)(FaultSource&, const FaultKey&, F&) = nullptr;
  int64_t (*value)(const F&) = nullptr;
  bool flag = false;
};

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Record = C;
  using Type = T;
};

// A key true or false, setting the bool member M.
template <auto M>
constexpr FaultKey<typename MemberOf<decltype(M)>::Record> flagKey(const char* name, const char* help) {
  using F = typename MemberOf<decltype(M)>::Record;
  return {.name = name,
          .help = help,
          .readMember = [](FaultSource& s, const FaultKey<F>& k, F& f) { f.*M = s.boolean(k.name, f.*M); },
          .value = [](const F& f) -> int64_t { return f.*M; },
          .flag = true};
}

// An integer key from lo to hi, setting the member M.
template <auto M>
constexpr FaultKey<typename MemberOf<decltype(M)>::Record> integerKey(const char* name, int64_t lo, int64_t hi,
                                                                      const char* help) {
  using F = typename MemberOf<decltype(M)>::Record;
  using T = typename MemberOf<decltype(M)>::Type;
  return {.name = name,
          .help = help,
          .lo = lo,
          .hi = hi,
          .readMember =
              [](FaultSource& s, const FaultKey<F>& k, F& f) {
                f.*M = static_cast<T>(s.integer(k.name, static_cast<int64_t>(f.*M), k.lo, k.hi));
              },
          .value = [](const F& f) { return static_cast<int64_t>(f.*M); }};
}

// A key as the documents show it.
struct FaultKeyDoc {
  std::string name;
  std::string value;     // how it is written: "true", "-1..23", or the table's shape
  std::string fallback;  // the value without the key
  std::string example;   // a value the reader takes, other than the default
  std::string help;
};

template <class F>
void readFaultKeys(FaultSource& s, std::span<const FaultKey<F>> keys, F& f) {
  for (const FaultKey<F>& k : keys) {
    if (k.readMember) k.readMember(s, k, f);
    else k.read(s, f);
  }
}

template <class F>
void describeFaultKeys(std::span<const FaultKey<F>> keys, std::vector<FaultKeyDoc>& out) {
  const F fresh{};
  for (const FaultKey<F>& k : keys) {
    FaultKeyDoc d{k.name, k.shape ? k.shape : "", "none", k.example ? k.example : "", k.help};
    if (k.value && k.flag) {
      d.value = "true";
      d.fallback = k.value(fresh) ? "true" : "false";
      d.example = k.value(fresh) ? "false" : "true";
    } else if (k.value) {
      d.value = std::to_string(k.lo) + ".." + std::to_string(k.hi);
      d.fallback = std::to_string(k.value(fresh));
      d.example = std::to_string(k.hi);
    }
    out.push_back(d);
  }
}

// The faults of a board or card: the records of its parts, each of which
// declares its keys as `static std::span<const FaultKey<Part>> faultKeys()`.
// One table of the bench file holds the keys of all the parts.
template <class... Parts>
struct FaultRecord : Parts... {
  void read(FaultSource& s) { (readFaultKeys<Parts>(s, Parts::faultKeys(), static_cast<Parts&>(*this)), ...); }
  static std::vector<FaultKeyDoc> describe() {
    std::vector<FaultKeyDoc> out;
    (describeFaultKeys<Parts>(Parts::faultKeys(), out), ...);
    return out;
  }
};

}  // namespace bench
