// A checked cursor over untrusted bytes (font programs, binary tables).
// Every read either succeeds inside the span or gives nothing; nothing here
// can read past the end, whatever offsets or counts the data claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace parvela::engine {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data, std::size_t offset = 0)
      : data_(data), pos_(offset <= data.size() ? offset : data.size()) {}

  std::size_t offset() const { return pos_; }
  std::size_t size() const { return data_.size(); }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ >= data_.size(); }

  std::optional<std::uint8_t> peek() const {
    if (pos_ >= data_.size()) return std::nullopt;
    return data_[pos_];
  }
  std::optional<std::uint8_t> next() {
    auto b = peek();
    if (b) ++pos_;
    return b;
  }
  // Big-endian unsigned integer of `n` bytes (1..4).
  std::optional<std::uint32_t> next_be(std::size_t n) {
    if (n == 0 || n > 4 || remaining() < n) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | data_[pos_ + i];
    pos_ += n;
    return v;
  }
  std::optional<std::uint16_t> next_u16() {
    auto v = next_be(2);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
  }
  std::optional<std::uint32_t> next_u32() { return next_be(4); }
  // The next `n` bytes as a sub-span, or nothing when fewer remain.
  std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
    if (remaining() < n) return std::nullopt;
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  bool skip(std::size_t n) { return take(n).has_value(); }
  // Refuses offsets past the end; the end itself is allowed.
  bool seek(std::size_t offset) {
    if (offset > data_.size()) return false;
    pos_ = offset;
    return true;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_;
};

// Reads at a fixed offset without a cursor; nothing when out of range.
inline std::optional<std::uint8_t> read_u8_at(std::span<const std::uint8_t> d, std::size_t off) {
  if (off >= d.size()) return std::nullopt;
  return d[off];
}
inline std::optional<std::uint16_t> read_u16_at(std::span<const std::uint8_t> d, std::size_t off) {
  if (off > d.size() || d.size() - off < 2) return std::nullopt;
  return static_cast<std::uint16_t>((d[off] << 8) | d[off + 1]);
}
inline std::optional<std::uint32_t> read_u32_at(std::span<const std::uint8_t> d, std::size_t off) {
  if (off > d.size() || d.size() - off < 4) return std::nullopt;
  return (std::uint32_t{d[off]} << 24) | (std::uint32_t{d[off + 1]} << 16) | (std::uint32_t{d[off + 2]} << 8) |
         d[off + 3];
}
// A sub-span [off, off + len) when it lies wholly inside `d`.
inline std::optional<std::span<const std::uint8_t>> sub_span(std::span<const std::uint8_t> d, std::uint64_t off,
                                                             std::uint64_t len) {
  if (off > d.size() || len > d.size() - off) return std::nullopt;
  return d.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
}

}  // namespace parvela::engine
