/*
 * Checks how readWaveHeader fills the global WaveHeader record from a file, where it leaves the
 * descriptor, and what the queries and the printed report then say. Many inputs are made by
 * patching, extending or cutting one known 44-byte header, which goes to a temporary file and is
 * read from there. Filling the record with a marker byte beforehand shows which fields a refused
 * file still changed. Other tests send a record through the writer and then the reader to show
 * that both agree. The queries depend on a successful read, whereas the report prints the record
 * as it stands.
 */
#include "wave/FileIo.h"
#include "wave/WaveHeader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

using namespace velorin;

namespace {

using Bytes = std::vector<unsigned char>;

// The one-minute file's header, as an independent byte dump.
const Bytes oneMinuteHeader = hexBytes("52 49 46 46 24 00 60 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 "
                                       "44 AC 00 00 88 58 01 00 02 00 10 00 64 61 74 61 00 00 60 00");

// Overwrites bytes in place and keeps the length. Taking the array by value leaves the shared
// header unchanged, and at() throws if the patch would run past the end.
Bytes patched(Bytes bytes, std::size_t offset, const Bytes& with)
{
    for (std::size_t i = 0; i < with.size(); ++i)
        bytes.at(offset + i) = with[i];
    return bytes;
}

// Moves everything from the offset on towards the end. The size fields inside the header are not
// adjusted, so a caller that adds format bytes must patch offset 16 as well.
Bytes inserted(Bytes bytes, std::size_t offset, const Bytes& what)
{
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offset), what.begin(), what.end());
    return bytes;
}

Bytes text(const char* id) { return Bytes(id, id + std::strlen(id)); }

// Shifts out the lowest byte first: 1234 in 4 bytes is D2 04 00 00. The size must not exceed 4,
// since shifting a 32-bit value by 32 or more is undefined.
Bytes littleEndian(std::uint32_t value, int size)
{
    Bytes bytes;
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return bytes;
}

// The header fields in the order they are read, where they stand in a
// header without extra format bytes, and how the record holds them.
struct Field {
    const char* name;
    std::size_t offset;
    std::size_t size;
    Bytes (*fromRecord)();
};

template <std::size_t N>
Bytes identifier(const char (&id)[N])
{
    return Bytes(id, id + N);
}

// The order matters: expectFieldsStored treats the first fieldsStored entries as read and the rest
// as untouched, and cutsInsideTheHeader counts complete fields to match. Signed fields pass
// through the unsigned type of their width to give their bit pattern.
const Field fieldsInReadingOrder[] = {
    {"riffId", 0, 4, [] { return identifier(WaveHeader.riffId); }},
    {"chunkSize", 4, 4, [] { return littleEndian(static_cast<std::uint32_t>(WaveHeader.chunkSize), 4); }},
    {"waveId", 8, 4, [] { return identifier(WaveHeader.waveId); }},
    {"fmtId", 12, 4, [] { return identifier(WaveHeader.fmtId); }},
    {"formatChunkSize", 16, 4, [] { return littleEndian(static_cast<std::uint32_t>(WaveHeader.formatChunkSize), 4); }},
    {"formatTag", 20, 2, [] { return littleEndian(static_cast<std::uint16_t>(WaveHeader.formatTag), 2); }},
    {"numberOfChannels", 22, 2, [] { return littleEndian(static_cast<std::uint16_t>(WaveHeader.numberOfChannels), 2); }},
    {"sampleRate", 24, 4, [] { return littleEndian(static_cast<std::uint32_t>(WaveHeader.sampleRate), 4); }},
    {"averageBytesPerSecond", 28, 4,
     [] { return littleEndian(static_cast<std::uint32_t>(WaveHeader.averageBytesPerSecond), 4); }},
    {"blockAlign", 32, 2, [] { return littleEndian(static_cast<std::uint16_t>(WaveHeader.blockAlign), 2); }},
    {"sampleSize", 34, 2, [] { return littleEndian(static_cast<std::uint16_t>(WaveHeader.sampleSize), 2); }},
    {"dataId", 36, 4, [] { return identifier(WaveHeader.dataId); }},
    {"dataSize", 40, 4, [] { return littleEndian(static_cast<std::uint32_t>(WaveHeader.dataSize), 4); }},
};
constexpr int fieldCount = static_cast<int>(std::size(fieldsInReadingOrder));

constexpr unsigned char untouched = 0xA5;

class WaveReaderTest : public ::testing::Test {
protected:
    void SetUp() override { WaveHeader = WaveHeaderRecord{}; }

    // Reads the header of a file holding `bytes`; `nextByte` gets the byte
    // the descriptor stands at afterwards, or -1 at the end of the file.
    std::int32_t readHeaderOf(const Bytes& bytes, int* nextByte = nullptr)
    {
        const std::string path = dir.file("input.wav");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        FileDescriptor fd(openForReading(path.c_str()));
        EXPECT_TRUE(fd.isOpen());
        const std::int32_t result = readWaveHeader(fd.get());
        unsigned char next = 0;
        if (nextByte)
            *nextByte = readFully(fd.get(), &next, 1) == 1 ? next : -1;
        return result;
    }

    Bytes writtenHeader()
    {
        const std::string path = dir.file("output.wav");
        {
            FileDescriptor fd(openForWriting(path.c_str()));
            writeWaveHeader(fd.get());
        }
        return readBytes(path);
    }

    TempDir dir;
};

void describePinkNoise(int repeatCount)
{
    setSampleSize(16);
    setSampleRate(44100);
    setChannels(1);
    // A repeat count of 5 means six blocks, 3145728 samples. At 2047 the product is 2^30 samples,
    // or 2^31 data bytes, which no longer fit a signed 32-bit size.
    setSampleCount(static_cast<std::int32_t>((repeatCount + 1) * 524288u));
    setFormatTag(1);
}

TEST_F(WaveReaderTest, GeneratorHeadersReadBack)
{
    for (const int repeatCount : {0, 5, 50, 2047}) {
        SCOPED_TRACE(repeatCount);
        WaveHeader = WaveHeaderRecord{};
        describePinkNoise(repeatCount);
        Bytes file = writtenHeader();
        // Marks the place of the first sample. The reader accepts the header although the data it
        // announces is not in the file.
        file.push_back(0x5A);
        WaveHeader = WaveHeaderRecord{};
        int nextByte = 0;
        EXPECT_EQ(readHeaderOf(file, &nextByte), 44);
        EXPECT_EQ(nextByte, 0x5A) << "the descriptor stands at the first sample";
        EXPECT_EQ(WaveHeader.headerValid, 1);
        const std::int32_t samples = (repeatCount + 1) * 524288;
        EXPECT_EQ(WaveHeader.sampleCount, samples);
        EXPECT_EQ(getSampleCount(), samples);
        EXPECT_EQ(getSampleSize(), 16);
        EXPECT_EQ(getSampleRate(), 44100);
    }
}

TEST_F(WaveReaderTest, ReportOfAFilePast2GiBShowsUnsignedSizes)
{
    describePinkNoise(2047);
    const Bytes file = writtenHeader();
    WaveHeader = WaveHeaderRecord{};
    ASSERT_EQ(readHeaderOf(file), 44);
    EXPECT_EQ(printedReport(), pinkNoiseReport(2147483684u, 2147483648u));
}

TEST_F(WaveReaderTest, QueriesAnswerMinusOneUntilAHeaderIsRead)
{
    EXPECT_EQ(getSampleSize(), -1);
    EXPECT_EQ(getSampleRate(), -1);
    EXPECT_EQ(getSampleCount(), -1);
    // Setting fields does not count as reading a header, so the queries still answer -1, but the
    // report shows the 6291456 data bytes and, for the chunk, 36 more.
    describePinkNoise(5);
    EXPECT_EQ(getSampleSize(), -1);
    EXPECT_EQ(getSampleRate(), -1);
    EXPECT_EQ(getSampleCount(), -1);
    EXPECT_EQ(printedReport(), pinkNoiseReport(6291492u, 6291456u));
}

TEST_F(WaveReaderTest, QueriesFollowFieldsChangedAfterARead)
{
    ASSERT_EQ(readHeaderOf(oneMinuteHeader), 44);
    setChannels(2);
    setSampleRate(48000);
    // 6291456 bytes / (2 channels * 2 bytes) = 1572864. The query computes this anew, while the
    // stored sampleCount keeps the value from the read.
    EXPECT_EQ(getSampleCount(), 3 * 524288) << "the data size stays, so the frames halve";
    EXPECT_EQ(getSampleRate(), 48000);
    EXPECT_EQ(WaveHeader.sampleCount, 6 * 524288);
}

// Each case starts from a record whose every byte is `untouched`; the
// fields read before the refusal hold the file's bytes, the rest keep their
// old values.
struct FileCase {
    std::string what;
    Bytes bytes;
    std::int32_t result;
    int fieldsStored;
};

// Compares stored fields with the bytes at their fixed offsets, so it suits only files whose
// stored fields stand at the canonical places. The files with an overlong format chunk qualify
// because they are refused after the fourth field.
void expectFieldsStored(const FileCase& c)
{
    for (int i = 0; i < fieldCount; ++i) {
        const Field& f = fieldsInReadingOrder[i];
        SCOPED_TRACE(f.name);
        const Bytes held = f.fromRecord();
        if (i < c.fieldsStored) {
            EXPECT_EQ(held, Bytes(c.bytes.begin() + static_cast<std::ptrdiff_t>(f.offset),
                                  c.bytes.begin() + static_cast<std::ptrdiff_t>(f.offset + f.size)));
        } else {
            EXPECT_EQ(held, Bytes(f.size, untouched));
        }
    }
}

// Cuts the header at each length from 1 to 43 and expects just the fields that lie wholly before
// the cut. A cut at 21 splits the format tag, so the five fields ending at offset 20 are stored.
std::vector<FileCase> cutsInsideTheHeader()
{
    std::vector<FileCase> cases;
    for (std::size_t cut = 1; cut < oneMinuteHeader.size(); ++cut) {
        const auto complete = std::count_if(std::begin(fieldsInReadingOrder), std::end(fieldsInReadingOrder),
                                            [cut](const Field& f) { return f.offset + f.size <= cut; });
        cases.push_back({"cut after " + std::to_string(cut) + " bytes",
                         Bytes(oneMinuteHeader.begin(), oneMinuteHeader.begin() + static_cast<std::ptrdiff_t>(cut)),
                         -1, static_cast<int>(complete)});
    }
    return cases;
}

TEST_F(WaveReaderTest, RefusedAndOddFiles)
{
    const Bytes& good = oneMinuteHeader;
    // The last number counts the fields stored before the refusal. A wrong id is already in the
    // record when it is rejected, but an unacceptable format chunk size is not. The 14-byte case
    // drops the sample size, so the two bytes after it, "da", are stored as that size, and "ta"
    // with two bytes of the data size as the data id. The sizes 273 and 300 exceed 16 + 256 and
    // are refused, as is 2^32 - 16.
    std::vector<FileCase> cases = {
        {"empty file", {}, -1, 0},
        {"riff in lower case", patched(good, 0, text("riff")), -1, 1},
        {"RIFX", patched(good, 0, text("RIFX")), -1, 1},
        {"WAVe", patched(good, 8, text("WAVe")), -1, 3},
        {"AVI form", patched(good, 8, text("AVI ")), -1, 3},
        {"FMT in upper case", patched(good, 12, text("FMT ")), -1, 4},
        {"fmt without its space", patched(good, 12, hexBytes("66 6D 74 00")), -1, 4},
        {"DATA in upper case", patched(good, 36, text("DATA")), -1, 12},
        {"14-byte format chunk", patched(inserted(Bytes(good.begin(), good.begin() + 34), 34, Bytes(good.begin() + 36, good.end())), 16, hexBytes("0E 00 00 00")), -1, 12},
        {"300-byte format chunk", patched(inserted(good, 36, Bytes(284, 0)), 16, hexBytes("2C 01 00 00")), -1, 4},
        {"273-byte format chunk", patched(inserted(good, 36, Bytes(257, 0)), 16, hexBytes("11 01 00 00")), -1, 4},
        {"format chunk of 2^32 - 16 bytes", patched(good, 16, hexBytes("F0 FF FF FF")), -1, 4},
        {"zero channels", patched(good, 22, hexBytes("00 00")), 44, fieldCount},
        {"4-bit samples", patched(good, 34, hexBytes("04 00")), 44, fieldCount},
    };
    for (const FileCase& cut : cutsInsideTheHeader())
        cases.push_back(cut);

    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(&WaveHeader, untouched, sizeof WaveHeader);
        EXPECT_EQ(readHeaderOf(c.bytes), c.result);
        EXPECT_EQ(WaveHeader.headerValid, c.result > 0 ? 1 : 0);
        expectFieldsStored(c);
        EXPECT_EQ(WaveHeader.extraFormatBytes[0], untouched);
        // Zero channels or 4-bit samples make the frame size 0. The header is still accepted, and
        // the count becomes 0 instead of coming from a division by zero.
        if (c.result > 0) {
            EXPECT_EQ(WaveHeader.sampleCount, 0) << "no whole frame fits";
        } else {
            EXPECT_EQ(static_cast<std::uint32_t>(WaveHeader.sampleCount), 0xA5A5A5A5u);
        }
    }
}

// Chunks before, between and after the format and the data leave the
// record as the canonical header does; only the first sample moves.
TEST_F(WaveReaderTest, OtherChunksFillTheRecordAsTheCanonicalHeader)
{
    const Bytes list = hexBytes("4C 49 53 54 04 00 00 00 49 4E 46 4F");
    const Bytes oddJunk = hexBytes("4A 55 4E 4B 03 00 00 00 01 02 03 00");
    // Reading the plain header over the same fill gives the reference. Bytes the reader leaves
    // alone, padding included, are then equal too, so memcmp can compare whole records.
    std::memset(&WaveHeader, untouched, sizeof WaveHeader);
    ASSERT_EQ(readHeaderOf(oneMinuteHeader), 44);
    std::vector<unsigned char> canonical(sizeof WaveHeader);
    std::memcpy(canonical.data(), &WaveHeader, sizeof WaveHeader);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The LIST chunk takes 12 bytes, which puts the first sample at 56. The odd chunk announces 3
    // bytes but holds 4, because RIFF pads chunks to an even length. In the third case offset 36
    // is filled before 12, since the other order would shift it.
    for (const Case& c : {Case{"LIST before the data", inserted(oneMinuteHeader, 36, list)},
                          Case{"JUNK of odd size before the format", inserted(oneMinuteHeader, 12, oddJunk)},
                          Case{"both", inserted(inserted(oneMinuteHeader, 36, list), 12, oddJunk)}}) {
        SCOPED_TRACE(c.what);
        std::memset(&WaveHeader, untouched, sizeof WaveHeader);
        Bytes file = c.bytes;
        file.push_back(0x5A);
        int nextByte = 0;
        EXPECT_EQ(readHeaderOf(file, &nextByte), static_cast<std::int32_t>(c.bytes.size()));
        EXPECT_EQ(nextByte, 0x5A) << "the descriptor stands at the first sample";
        EXPECT_EQ(std::memcmp(&WaveHeader, canonical.data(), sizeof WaveHeader), 0);
        EXPECT_EQ(printedReport(), pinkNoiseReport(6291492u, 6291456u));
    }
}

// Puts the extra bytes right after the sample size, at offset 36. The size must be 16 plus their
// number for the data id to be found; the RIFF size is left as it was.
Bytes withFormatChunk(std::uint32_t size, const Bytes& extra)
{
    return patched(inserted(oneMinuteHeader, 36, extra), 16, littleEndian(size, 4));
}

TEST_F(WaveReaderTest, ExtraFormatBytesAreKeptAndWrittenBack)
{
    // Values falling from 255 to 0 make each position distinct, so a shifted or shortened copy is
    // noticed. 256 extra bytes are the most the reader accepts.
    Bytes largest(256);
    for (std::size_t i = 0; i < largest.size(); ++i)
        largest[i] = static_cast<unsigned char>(255 - i);
    struct Case {
        std::uint32_t chunkSize;
        Bytes extra;
    };
    for (const Case& c : {Case{18, hexBytes("AB CD")}, Case{272, largest}}) {
        SCOPED_TRACE(c.chunkSize);
        std::memset(&WaveHeader, untouched, sizeof WaveHeader);
        Bytes file = withFormatChunk(c.chunkSize, c.extra);
        const std::int32_t length = static_cast<std::int32_t>(file.size());
        file.push_back(0x5A);
        int nextByte = 0;
        EXPECT_EQ(readHeaderOf(file, &nextByte), length);
        EXPECT_EQ(nextByte, 0x5A);
        EXPECT_TRUE(std::equal(c.extra.begin(), c.extra.end(), WaveHeader.extraFormatBytes));
        if (c.extra.size() < 256) {
            EXPECT_EQ(WaveHeader.extraFormatBytes[c.extra.size()], untouched);
        }
        file.pop_back();
        EXPECT_EQ(writtenHeader(), file);
    }
}

TEST_F(WaveReaderTest, FileEndingInsideTheExtraBytesStoresNone)
{
    std::memset(&WaveHeader, untouched, sizeof WaveHeader);
    const Bytes file = withFormatChunk(20, hexBytes("01 02 03 04"));
    // The four extra bytes occupy offsets 36 to 39, so a file of 39 bytes holds three of them. The
    // fixed fields before them are stored, but the partial block is not.
    EXPECT_EQ(readHeaderOf(Bytes(file.begin(), file.begin() + 39)), -1);
    EXPECT_EQ(WaveHeader.formatChunkSize, 20);
    EXPECT_EQ(WaveHeader.sampleSize, 16);
    EXPECT_EQ(WaveHeader.extraFormatBytes[0], untouched);
    // char may be signed, in which case 0xA5 is held as -91; without the cast the comparison with
    // 165 would fail.
    EXPECT_EQ(WaveHeader.dataId[0], static_cast<char>(untouched));
}

TEST_F(WaveReaderTest, SampleCountFromTheUnsignedDataSize)
{
    struct Case {
        std::uint16_t channels;
        std::uint16_t bits;
        std::uint32_t dataSize;
        std::int32_t frames;
    };
    const Case cases[] = {
        {1, 16, 0xFFF00000u, 2146959360},  // the longest file the generator writes
        {2, 16, 0xFFFFFFFFu, 1073741823},  // a partial frame does not count
        {3, 24, 0x80000000u, 238609294},
        {1, 8, 0x7FFFFFFFu, 2147483647},
        {1, 8, 0x80000000u, 2147483647},   // capped: the count itself needs 32 bits without sign
        {1, 8, 0xFFFFFFFFu, 2147483647},
        {0, 16, 1000, 0},
        {1, 7, 1000, 0},                   // no whole byte per sample
        {1, 0xFFF7, 1000, 0},              // -9 bits: a negative frame size
        {0xFFFF, 16, 1000, 0},             // -1 channels
        {1, 0xFFF8, 0x80000000u, 0},       // -2^31 bytes in frames of -1 byte: no overflow
        {0x8000, 0xFFF8, 1000, 0},         // -32768 channels of -1 byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits, " << c.dataSize);
        // Block align stays 2 in the file, yet three channels of 24 bits count as 9 bytes:
        // 2147483648 / 9 gives 238609294. The count thus comes from channels and sample size, not
        // from that field.
        Bytes file = patched(oneMinuteHeader, 22, littleEndian(c.channels, 2));
        file = patched(file, 34, littleEndian(c.bits, 2));
        file = patched(file, 40, littleEndian(c.dataSize, 4));
        ASSERT_EQ(readHeaderOf(file), 44);
        EXPECT_EQ(WaveHeader.sampleCount, c.frames);
        EXPECT_EQ(getSampleCount(), c.frames);
    }
}

// Sets the tag, prints the whole report and cuts out one line with its newline. If the line were
// absent, substr would throw, as npos lies past the end.
std::string tagLine(std::int16_t tag)
{
    setFormatTag(tag);
    const std::string report = printedReport();
    const std::size_t start = report.find("Format tag is ");
    return report.substr(start, report.find('\n', start) + 1 - start);
}

TEST_F(WaveReaderTest, FormatTagNames)
{
    struct Case {
        std::uint16_t tag;
        const char* line;
    };
    // Tags without a name of their own print as don't know. 0xFFFE becomes -2 in the signed
    // parameter, so the expected 65534 shows that the report prints the tag unsigned.
    for (const Case& c : {
             Case{0x0004, "Format tag is 4 = WAVE_FORMAT_VSELP codec for Windows CE\n"},
             Case{0x0032, "Format tag is 50 = WAVE_FORMAT_ANTEX_ADPCME\n"},
             Case{0x0033, "Format tag is 51 = WAVE_FORMAT_ANTEX_ADPCME\n"},
             Case{0x1401, "Format tag is 5121 = WAVE_FORMAT_ISIAudio\n"},
             Case{0x0000, "Format tag is 0 = WAVE_FORMAT_UNKNOWN Microsoft\n"},
             Case{0x2000, "Format tag is 8192 = WAVE_FORMAT_DVM\n"},
             Case{0x0008, "Format tag is 8 = don't know\n"},
             Case{0x1001, "Format tag is 4097 = don't know\n"},
             Case{0xFFFE, "Format tag is 65534 = don't know\n"},
             Case{0xFFFF, "Format tag is 65535 = don't know\n"},
         })
        EXPECT_EQ(tagLine(static_cast<std::int16_t>(c.tag)), c.line);
}

TEST_F(WaveReaderTest, TagTableIsAscendingAndEndsWithTheAnswerForEveryOtherTag)
{
    // With <= as the comparison, is_sorted also fails on equal neighbours, so this checks for
    // strictly rising codes without duplicates.
    EXPECT_TRUE(std::is_sorted(std::begin(formatTagNames), std::end(formatTagNames),
                               [](const FormatTagName& a, const FormatTagName& b) { return a.code <= b.code; }));
    EXPECT_EQ(formatTagNames[formatTagNameCount - 1].code, 0xFFFF);
    EXPECT_STREQ(formatTagNames[formatTagNameCount - 1].text, "don't know");
}

TEST_F(WaveReaderTest, NumbersAreReadLowByteFirst)
{
    const std::string path = dir.file("numbers.bin");
    std::ofstream(path, std::ios::binary) << "\xFE\xFF\xFF\xFF\x78\x56\x34\x12\xFF\xFF\x01";
    FileDescriptor fd(openForReading(path.c_str()));
    std::int32_t long1 = 0, long2 = 0, unchanged = 7;
    std::int16_t short1 = 0, unchangedShort = 7;
    EXPECT_TRUE(readLong(fd.get(), long1));
    EXPECT_TRUE(readLong(fd.get(), long2));
    EXPECT_TRUE(readShort(fd.get(), short1));
    EXPECT_EQ(long1, -2);
    EXPECT_EQ(long2, 0x12345678);
    EXPECT_EQ(short1, -1);
    // Too few bytes give false and leave the argument as it was, so the caller's old value
    // survives.
    EXPECT_FALSE(readShort(fd.get(), unchangedShort)) << "one byte left";
    EXPECT_EQ(unchangedShort, 7);
    EXPECT_FALSE(readLong(fd.get(), unchanged));
    EXPECT_EQ(unchanged, 7);
}

} // namespace
