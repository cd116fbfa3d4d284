// Feeds arbitrary bytes to the face-count parser and checks it against a plain model of the
// grammar: C-locale white space, one optional sign, decimal digits, and the accepted range.

#include "driver/face_count.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using quadspray::FaceCount;
using quadspray::kMaxFaceCount;
using quadspray::kMinFaceCount;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

FaceCount model(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Past the range the exact magnitude no longer matters, so it stops growing there.
    constexpr std::int64_t kBeyond = std::int64_t{1} << 40;
    std::int64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (magnitude < kBeyond) {
            magnitude = magnitude * 10 + (text[at] - '0');
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < kMinFaceCount || value > kMaxFaceCount) {
        return {false, 0};
    }
    return {true, static_cast<std::int32_t>(value)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An argument ends at its first NUL, so that is all the parser can ever be given.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

    const FaceCount parsed = quadspray::parse_face_count(text.c_str());
    const FaceCount expected = model(text);
    if (parsed.in_range != expected.in_range || parsed.value != expected.value) {
        std::abort();
    }
    return 0;
}
