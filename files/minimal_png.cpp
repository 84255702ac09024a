#include "files/minimal_png.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace {

// The CRC of PNG's chunks: the polynomial 0xEDB88320, a bit at a time
// through a table of the 256 bytes.
const std::array<uint32_t, 256>& crcTable()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

uint32_t crc32(const std::string& bytes, size_t from)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < bytes.size(); ++i)
        c = crcTable()[(c ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putBigEndian(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void putChunk(std::string& out, const char* type, const std::string& data)
{
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out += type;
    out += data;
    putBigEndian(out, crc32(out, start));
}

// Deflate's bits go out from the lowest bit of each byte up; Huffman codes
// are sent from their highest bit down, the extra bits of a length from
// their lowest.
class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) { }

    void bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }

    void code(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }

    void flush()
    {
        if (used_ > 0)
            out_ += static_cast<char>(pending_);
        pending_ = 0;
        used_ = 0;
    }

private:
    void bit(uint32_t b)
    {
        pending_ |= b << used_;
        if (++used_ == 8) {
            out_ += static_cast<char>(pending_);
            pending_ = 0;
            used_ = 0;
        }
    }

    std::string& out_;
    uint32_t pending_ = 0;
    int used_ = 0;
};

// The fixed Huffman code of a literal or length symbol (0 to 287).
void putSymbol(BitWriter& w, int symbol)
{
    if (symbol < 144)
        w.code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.code(symbol - 256, 7);
    else
        w.code(0xC0 + symbol - 280, 8);
}

// A copy of the byte before, length 3 to 258 times: the length's symbol and
// extra bits, then distance 1, which is code 0 in five bits.
void putRepeat(BitWriter& w, int length)
{
    static constexpr int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr int extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    int code = 28;
    while (base[code] > length)
        --code;
    putSymbol(w, 257 + code);
    w.bits(static_cast<uint32_t>(length - base[code]), extra[code]);
    w.code(0, 5);
}

// One final block with the fixed codes: each byte as a literal, and a run
// of the same byte as the byte followed by copies of it.
std::string deflate(const std::vector<uint8_t>& data)
{
    std::string out;
    BitWriter w(out);
    w.bits(1, 1);  // the final block
    w.bits(1, 2);  // fixed Huffman codes
    for (size_t i = 0; i < data.size();) {
        putSymbol(w, data[i]);
        size_t run = 1;
        while (i + run < data.size() && data[i + run] == data[i])
            ++run;
        size_t left = run - 1;
        while (left >= 3) {
            const int length = left > 258 ? 258 : static_cast<int>(left);
            putRepeat(w, length);
            left -= static_cast<size_t>(length);
        }
        for (; left > 0; --left)
            putSymbol(w, data[i]);
        i += run;
    }
    putSymbol(w, 256);
    w.flush();
    return out;
}

uint32_t adler32(const std::vector<uint8_t>& data)
{
    uint32_t a = 1;
    uint32_t b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// The filtered rows: each row's filter type, then its bytes.
std::vector<uint8_t> filteredRows(const uint32_t* pixels, int width, int height, int stride)
{
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> previous(rowBytes, 0);
    std::vector<uint8_t> row(rowBytes);
    std::vector<uint8_t> candidate[3];
    std::vector<uint8_t> out;
    out.reserve((rowBytes + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uint32_t* line = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(line[x] >> 16);
            row[3 * x + 1] = static_cast<uint8_t>(line[x] >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(line[x]);
        }
        // None, Sub (the byte three to the left) and Up (the byte above),
        // judged by the sum of their differences as signed bytes.
        int best = 0;
        long bestCost = -1;
        for (int filter = 0; filter < 3; ++filter) {
            std::vector<uint8_t>& bytes = candidate[filter];
            bytes.resize(rowBytes);
            long cost = 0;
            for (size_t i = 0; i < rowBytes; ++i) {
                const uint8_t before = filter == 0 ? 0 : filter == 1 ? (i >= 3 ? row[i - 3] : 0) : previous[i];
                bytes[i] = static_cast<uint8_t>(row[i] - before);
                cost += std::abs(static_cast<int8_t>(bytes[i]));
            }
            if (bestCost < 0 || cost < bestCost) {
                best = filter;
                bestCost = cost;
            }
        }
        out.push_back(static_cast<uint8_t>(best));
        out.insert(out.end(), candidate[best].begin(), candidate[best].end());
        previous.swap(row);
        row.resize(rowBytes);
    }
    return out;
}

}  // namespace

std::string minimalPng(const uint32_t* pixels, int width, int height, int stride)
{
    std::string png = "\x89PNG\r\n\x1A\n";
    std::string header;
    putBigEndian(header, static_cast<uint32_t>(width));
    putBigEndian(header, static_cast<uint32_t>(height));
    header += '\x08';                // eight bits a sample
    header += '\x02';                // red, green and blue
    header += std::string(3, '\0');  // deflate, adaptive filters, no interlace
    putChunk(png, "IHDR", header);

    const std::vector<uint8_t> rows = filteredRows(pixels, width, height, stride);
    // zlib's header: deflate with a 32 KiB window, no dictionary, its check bits.
    std::string stream = "\x78\x01";
    stream += deflate(rows);
    putBigEndian(stream, adler32(rows));
    putChunk(png, "IDAT", stream);
    putChunk(png, "IEND", std::string());
    return png;
}
