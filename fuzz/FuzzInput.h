#pragma once
// Reads a fuzz input from the front: bytes, small numbers and pieces cut at a separator.
// Past the end everything reads as zero or empty, so every input is a valid one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return empty() ? 0 : size_ - pos_; }

    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    // Up to n bytes.
    std::string bytes(std::size_t n)
    {
        const std::size_t take = n < left() ? n : left();
        std::string out(reinterpret_cast<const char*>(data_ + pos_), take);
        pos_ += take;
        return out;
    }
    // The bytes up to the separator (which is consumed), or all that is left.
    std::string until(std::uint8_t separator)
    {
        std::string out;
        while (!empty()) {
            const std::uint8_t b = data_[pos_++];
            if (b == separator)
                break;
            out.push_back(char(b));
        }
        return out;
    }
    std::string rest() { return bytes(left()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};
