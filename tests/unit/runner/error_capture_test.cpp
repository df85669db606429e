#include "runner/error_capture.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

// Bytes whose position can be read back from them, so a misplaced cut shows.
std::string numbered_bytes(std::size_t count) {
    std::string text(count, '\0');
    for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

constexpr std::size_t kWhole = ErrorCapture::kHeadBytes + ErrorCapture::kTailBytes;

TEST(ErrorCapture, KeepsAStreamOfAtMost65536BytesWhole) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32768}, std::size_t{32769}, kWhole}) {
        ErrorCapture capture;
        const std::string stream = numbered_bytes(size);
        capture.add(stream);
        EXPECT_EQ(capture.text(), stream) << "stream of " << size << " bytes";
    }
}

TEST(ErrorCapture, KeepsHeadAndTailOfALongerStreamWithTheOmissionLine) {
    for (std::size_t size : {kWhole + 1, kWhole + 12345, 5 * kWhole + 777}) {
        const std::string stream = numbered_bytes(size);
        // Arrive in uneven pieces, as reads from a pipe do, so the ring wraps mid-piece.
        ErrorCapture capture;
        for (std::size_t at = 0; at < size; at += 5000) capture.add(std::string_view(stream).substr(at, 5000));

        const std::string expected = stream.substr(0, 32768) + "\n... omitting " + std::to_string(size - kWhole) +
                                     " bytes ...\n" + stream.substr(size - 32768);
        EXPECT_EQ(capture.text(), expected) << "stream of " << size << " bytes";
        EXPECT_EQ(capture.total(), size);
    }
}

}  // namespace
}  // namespace jobhook
