// Fuzzes the client's side of the wire: arbitrary bytes, cut into reads at
// points taken from the input, through the line framer, the decoder and the
// typed accessors; decoded objects must survive a write and re-read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hall/hall_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: read size (1..256) so lines straddle reads in every way.
    const std::size_t chunk = static_cast<std::size_t>(data[0]) + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    hall::LineFramer framer(1024);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        if (!framer.feed(bytes.substr(at, chunk), lines)) break;
    }
    for (const auto& line : lines) {
        if (line.find('\n') != std::string::npos) std::abort();
        auto msg = hall::decode_line(line);
        if (!msg) continue;
        if (!msg->is_object()) std::abort();
        (void)hall::message_type(*msg);
        (void)hall::message_int(*msg, "lane");
        (void)hall::message_string(*msg, "message");
        (void)hall::message_int_list(*msg, "lanes");
        (void)hall::message_string_map(*msg, "lanes");
        const std::string out = hall::serialize(*msg);
        if (!hall::is_valid_utf8(out)) std::abort();
        auto again = hall::decode_line(out);
        if (!again || *again != *msg) std::abort();
    }
    return 0;
}
