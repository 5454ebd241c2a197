/*
 * Parses a WAV file from a descriptor into a WaveFileInfo and answers questions about the result.
 * readWaveFile() runs a ChunkWalk, which reads the 12-byte form header, then the "ds64" sizes of
 * an RF64 or BW64 file, then one chunk after another from the offset next_, filling the info as it
 * meets "fmt ", "data" and "fact". A problem on the way is thrown as a Refusal, which
 * readWaveFile() turns into a result. The remaining public functions work on the finished info
 * alone and do not touch the file again.
 */
#include "wave/WaveFile.h"

#include "wave/FileIo.h"
#include "wave/WaveHeader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>

namespace velorin {

namespace {

// The form's identifier, its 32-bit size and "WAVE", 4 bytes each.
constexpr std::uint64_t formHeaderLength = 12;
// The identifier and the 32-bit size, which counts the body without these 8 bytes.
constexpr std::uint64_t chunkHeaderLength = 8;
// What a 32-bit size field of an RF64 or BW64 file holds when "ds64" has
// the true size.
constexpr std::uint32_t sizeInDs64 = 0xFFFFFFFFu;
// Three 64-bit sizes and the 32-bit count of table entries: 3 * 8 + 4.
constexpr std::uint32_t ds64SizesLength = 28;
// A 4-byte chunk identifier and its 64-bit size.
constexpr std::uint32_t ds64TableEntryLength = 12;
// More would be no file anyone wrote, and each costs memory.
constexpr std::uint32_t mostDs64TableEntries = 1024;
// An empty chunk takes just 8 bytes of file, so without a limit a large file could make the
// recorded list grow very long.
constexpr std::size_t mostChunks = 65536;
constexpr std::uint32_t plainFormatLength = 16;
// The plain 16 bytes, 2 for the extension's size, then 22 of valid bits, channel mask and
// sub-format.
constexpr std::uint32_t extensibleFormatLength = 40;
// The extension's own size field is 16 bits wide.
constexpr std::uint32_t largestFormatLength = 18 + 0xFFFF;
constexpr std::uint16_t extensibleTag = 0xFFFE;

// The rest of the sub-format GUID that turns a format tag into one.
constexpr std::uint8_t tagGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Thrown from within the walk and caught in readWaveFile(). errorNumber stays 0 when the file's
// content is the cause.
struct Refusal {
    std::string problem;
    int errorNumber = 0;
};

// Built from single bytes, so neither the host's byte order nor the pointer's alignment matters:
// 0x10 0x02 gives 0x0210.
std::uint16_t little16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t little32(const std::uint8_t* p)
{
    // Each byte is made unsigned 32-bit before its shift; as an int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint64_t little64(const std::uint8_t* p) { return little32(p) | std::uint64_t{little32(p + 4)} << 32; }

ChunkId idAt(const std::uint8_t* p)
{
    ChunkId id;
    std::memcpy(id.data(), p, id.size());
    return id;
}

// The fifth character of the literal is its terminator, which is not compared. Case and trailing
// spaces count, so "fmt " needs its space.
bool is(const ChunkId& id, const char (&text)[5]) { return std::memcmp(id.data(), text, id.size()) == 0; }

// The identifier as the file holds it, its unprintable bytes escaped.
std::string quoted(const ChunkId& id)
{
    std::string text = "\"";
    for (const char c : id) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += c;
        } else {
            // Room for the backslash, the x, two hex digits and the terminator. The cast to
            // unsigned char keeps a byte such as 0xFF from being sign-extended to eight digits.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            text += escaped;
        }
    }
    return text + "\"";
}

std::string byteText(std::uint64_t offset) { return "byte " + std::to_string(offset); }

std::string chunkText(const ChunkPlace& chunk)
{
    return "the " + quoted(chunk.id) + " chunk at " + byteText(chunk.offset);
}

std::string bytesText(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

std::string sizeNotInDs64(std::uint32_t field)
{
    return std::to_string(field) + " instead of 0xFFFFFFFF, which says the size is in \"ds64\"";
}

// Sizes come from the file and may lie close to 2^64, where a plain sum would wrap to a small
// offset and pass the comparisons with the file's length. Capped at the maximum, it stays beyond
// the end.
std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Cannot wrap for a chunk of the walk, whose whole header was found to lie in the file.
std::uint64_t bodyOf(const ChunkPlace& chunk) { return chunk.offset + chunkHeaderLength; }
// The end of the body itself, without the pad byte that enter() adds.
std::uint64_t endOf(const ChunkPlace& chunk) { return saturatingSum(bodyOf(chunk), chunk.size); }

// Positioned reads of a file whose length is known, so that every read
// past its end is caught before it is made.
class FileBytes {
public:
    explicit FileBytes(int fd) : fd_(fd)
    {
        const long long length = fileLength(fd);
        // A negative length means failure and must not reach the cast below, which would make it a
        // huge one.
        if (length < 0)
            throw Refusal{"cannot find the file's length", errno};
        length_ = static_cast<std::uint64_t>(length);
    }

    std::uint64_t length() const { return length_; }

    // `count` bytes from `offset`, which the caller has checked lie in
    // the file.
    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count) const
    {
        std::vector<std::uint8_t> bytes(count);
        // Cleared so that a read that comes up short without setting an error number is reported
        // with 0, not with a number left by an earlier call.
        errno = 0;
        if (!seekFromStart(fd_, offset) || readFully(fd_, bytes.data(), count) != static_cast<long long>(count))
            throw Refusal{"cannot read " + bytesText(count) + " at " + byteText(offset), errno};
        return bytes;
    }

private:
    int fd_;
    std::uint64_t length_ = 0;
};

// Walks the chunks after "WAVE" one by one, each at the end of the one
// before, padded to an even length.
class ChunkWalk {
public:
    explicit ChunkWalk(int fd) : file_(fd) {}

    // The order matters: readForm() sets the form and the offset the walk starts from, and the
    // last check judges what the walk found. An object serves one run, since its chunks and flags
    // are not reset.
    WaveFileInfo run()
    {
        readForm();
        walkChunks();
        requireFormatAndData();
        return info_;
    }

private:
    void readForm()
    {
        // Takes what there is, up to 12 bytes, so that a short file of another kind is refused for
        // its identifier and not its length: five bytes beginning "ABCD" fail in formOf(), five
        // beginning "RIFF" at the length check.
        const auto head = file_.read(0, static_cast<std::size_t>(std::min(formHeaderLength, file_.length())));
        if (head.size() >= 4)
            info_.form = formOf(idAt(head.data()));
        if (head.size() < formHeaderLength)
            throw Refusal{"the file holds " + bytesText(head.size()) + ", fewer than the 12 that begin a WAV file"};
        if (const ChunkId wave = idAt(&head[8]); !is(wave, "WAVE"))
            throw Refusal{"expected \"WAVE\" at byte 8, found " + quoted(wave)};
        info_.formSizeField = little32(&head[4]);
        // Final for a RIFF file; in the other forms readDs64() replaces it with the 64-bit size.
        info_.formSize = info_.formSizeField;
        next_ = formHeaderLength;
        if (info_.form != WaveForm::riff)
            readDs64();
    }

    static WaveForm formOf(const ChunkId& id)
    {
        if (is(id, "RIFF"))
            return WaveForm::riff;
        if (is(id, "RF64"))
            return WaveForm::rf64;
        if (is(id, "BW64"))
            return WaveForm::bw64;
        throw Refusal{"expected \"RIFF\", \"RF64\" or \"BW64\" at byte 0, found " + quoted(id)};
    }

    std::string formText() const { return formIdentifier(info_.form); }

    // The chunk whose header stands at `next_`, its size as its field
    // holds it.
    ChunkPlace chunkHeader()
    {
        // The caller has checked that these 8 bytes lie in the file. next_ stays where it is until
        // enter() moves it, because the true size may not be known yet.
        const auto header = file_.read(next_, chunkHeaderLength);
        return {idAt(header.data()), next_, little32(&header[4])};
    }

    // The chunk's body, which must lie in the file.
    std::vector<std::uint8_t> bodyBytes(const ChunkPlace& chunk, std::uint64_t count)
    {
        // `count` may cover just the front of the chunk, so the start of one that is cut off later
        // can still be read. Callers keep it within chunk.size.
        if (saturatingSum(bodyOf(chunk), count) > file_.length())
            throw Refusal{"the file ends at " + byteText(file_.length()) + ", inside " + chunkText(chunk) + " of " +
                          bytesText(chunk.size)};
        return file_.read(bodyOf(chunk), static_cast<std::size_t>(count));
    }

    // Runs before the walk, because trueSize() needs these sizes for the chunks that follow. The
    // body holds the form's size at 0, the data's at 8, the sample count at 16 and the number of
    // table entries at 24.
    void readDs64()
    {
        if (file_.length() < formHeaderLength + chunkHeaderLength)
            throw Refusal{"the file ends at " + byteText(file_.length()) + ", before the \"ds64\" chunk an " +
                          formText() + " file begins with"};
        const ChunkPlace ds64 = chunkHeader();
        if (!is(ds64.id, "ds64"))
            throw Refusal{"expected \"ds64\" at byte 12, found " + quoted(ds64.id)};
        if (ds64.size < ds64SizesLength)
            throw Refusal{chunkText(ds64) + " holds " + bytesText(ds64.size) + ", fewer than the 28 of its sizes"};
        const auto sizes = bodyBytes(ds64, ds64SizesLength);
        if (info_.formSizeField != sizeInDs64)
            throw Refusal{"the size field at byte 4 of this " + formText() + " file holds " +
                          sizeNotInDs64(info_.formSizeField)};
        info_.formSize = little64(&sizes[0]);
        ds64DataSize_ = little64(&sizes[8]);
        info_.ds64SampleCount = little64(&sizes[16]);
        readDs64Table(ds64, little32(&sizes[24]));
        // Recorded here and not by walkChunks(), which therefore starts at the chunk after it.
        enter(ds64);
    }

    // 64-bit sizes of further chunks whose 32-bit fields defer to them.
    void readDs64Table(const ChunkPlace& ds64, std::uint32_t entries)
    {
        if (entries > mostDs64TableEntries)
            throw Refusal{chunkText(ds64) + " lists " + std::to_string(entries) + " chunk sizes, more than the " +
                          std::to_string(mostDs64TableEntries) + " this reader takes"};
        // Two entries need 28 + 2 * 12 = 52 bytes. A chunk may be larger than its table; enter()
        // skips the rest with it.
        if (ds64SizesLength + std::uint64_t{entries} * ds64TableEntryLength > ds64.size)
            throw Refusal{chunkText(ds64) + " lists " + std::to_string(entries) + " chunk sizes, more than its " +
                          bytesText(ds64.size) + " hold"};
        // Read from the start of the body once more, so that entry i stands at 28 + 12 * i.
        const auto bytes = bodyBytes(ds64, ds64SizesLength + std::uint64_t{entries} * ds64TableEntryLength);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::uint8_t* entry = &bytes[ds64SizesLength + i * ds64TableEntryLength];
            // The entry borrows ChunkPlace for its identifier and size; the offset of 0 means
            // nothing.
            ds64Table_.push_back({idAt(entry), 0, little64(entry + 4)});
        }
    }

    // The form's size counts from byte 8, after the identifier and the field itself: a size of 36
    // ends the form at byte 44.
    std::uint64_t formEnd() const { return saturatingSum(chunkHeaderLength, info_.formSize); }

    bool moreChunks() const
    {
        // A whole header must fit, so up to 7 stray bytes at the end are ignored. The form's end
        // stops the walk only once the data has been found: with a form size of 0 the form would
        // end at byte 8, yet the walk still goes on to the data chunk and stops after it.
        return saturatingSum(next_, chunkHeaderLength) <= file_.length() && !(haveData_ && next_ >= formEnd());
    }

    void walkChunks()
    {
        while (moreChunks()) {
            if (info_.chunks.size() == mostChunks)
                throw Refusal{"more than " + std::to_string(mostChunks) + " chunks before " + byteText(next_)};
            ChunkPlace chunk = chunkHeader();
            // chunk.size still holds the 32-bit field here, so the cast loses nothing. It is kept
            // because trueSize() may replace the size, while takeData() has to check the field
            // itself.
            const auto sizeField = static_cast<std::uint32_t>(chunk.size);
            chunk.size = trueSize(chunk);
            // Comes before enter(), so that refuseASecond() searches the earlier chunks alone; the
            // other way round, the first "fmt " would find itself and be refused.
            take(chunk, sizeField);
            enter(chunk);
            if (endOf(chunk) > file_.length()) {
                // Nothing can follow a chunk that runs past the file's end. It is kept for
                // requireFormatAndData(), which names it if the data was not reached; a data chunk
                // cut short has already been taken, and the file is accepted.
                cutShort_ = chunk;
                return;
            }
        }
    }

    // Records the chunk and moves past it.
    void enter(const ChunkPlace& chunk)
    {
        info_.chunks.push_back(chunk);
        // The size does not count the pad byte. A chunk at 12 with a size of 17 has its body at 20
        // and ends at 37, so the next header stands at 38. A saturated end leaves next_ at the
        // maximum, which ends the walk.
        next_ = saturatingSum(endOf(chunk), chunk.size & 1);
    }

    std::uint64_t trueSize(const ChunkPlace& chunk) const
    {
        // In a RIFF file 0xFFFFFFFF is a size like any other and is kept.
        if (info_.form == WaveForm::riff || chunk.size != sizeInDs64)
            return chunk.size;
        if (is(chunk.id, "data"))
            return ds64DataSize_;
        const auto listed = std::find_if(ds64Table_.begin(), ds64Table_.end(),
                                         [&](const ChunkPlace& entry) { return entry.id == chunk.id; });
        // The first entry with the identifier serves all chunks of that name; one that is not
        // listed keeps 0xFFFFFFFF as its size.
        return listed == ds64Table_.end() ? chunk.size : listed->size;
    }

    // Chunks with other identifiers need nothing here, as enter() records them. The leading "ds64"
    // is handled by readDs64() without coming this way, so one seen here is out of place, in a
    // RIFF file too.
    void take(const ChunkPlace& chunk, std::uint32_t sizeField)
    {
        if (is(chunk.id, "fmt "))
            takeFormat(chunk);
        else if (is(chunk.id, "data"))
            takeData(chunk, sizeField);
        else if (is(chunk.id, "fact"))
            takeFact(chunk);
        else if (is(chunk.id, "ds64"))
            throw Refusal{"found " + chunkText(chunk) +
                          ", where only the first chunk of an RF64 or BW64 file may be one"};
    }

    // The pointer goes into info_.chunks and holds only until enter() next adds a chunk.
    const ChunkPlace* firstChunkNamed(const char (&id)[5]) const
    {
        const auto found =
            std::find_if(info_.chunks.begin(), info_.chunks.end(), [&](const ChunkPlace& c) { return is(c.id, id); });
        return found == info_.chunks.end() ? nullptr : &*found;
    }

    void refuseASecond(const ChunkPlace& chunk, const char (&id)[5]) const
    {
        if (const ChunkPlace* first = firstChunkNamed(id))
            throw Refusal{"found a second " + quoted(chunk.id) + " chunk at " + byteText(chunk.offset) +
                          "; the first is at " + byteText(first->offset)};
    }

    void takeFormat(const ChunkPlace& chunk)
    {
        refuseASecond(chunk, "fmt ");
        if (chunk.size < plainFormatLength)
            throw Refusal{chunkText(chunk) + " holds " + bytesText(chunk.size) + ", fewer than the 16 of a format"};
        // Without this limit a huge chunk in an equally large file would be read into memory
        // whole.
        if (chunk.size > largestFormatLength)
            throw Refusal{chunkText(chunk) + " claims " + bytesText(chunk.size) + ", more than the " +
                          std::to_string(largestFormatLength) + " a format can hold"};
        // The size checks above ensure at least 16 bytes, which the fixed offsets below rely on. A
        // format chunk that the file cuts short is refused here.
        const auto bytes = bodyBytes(chunk, chunk.size);
        info_.formatChunkSize = static_cast<std::uint32_t>(chunk.size);
        info_.formatTag = little16(&bytes[0]);
        info_.channels = little16(&bytes[2]);
        info_.sampleRate = little32(&bytes[4]);
        info_.averageBytesPerSecond = little32(&bytes[8]);
        info_.blockAlign = little16(&bytes[12]);
        info_.bitsPerSample = little16(&bytes[14]);
        // Empty for a 16-byte chunk. For an extensible format it holds the extension's raw bytes
        // as well, beside the fields parsed from them.
        info_.extraFormatBytes.assign(bytes.begin() + plainFormatLength, bytes.end());
        if (info_.formatTag == extensibleTag)
            takeExtensibleFormat(chunk, bytes);
        haveFormat_ = true;
    }

    void takeExtensibleFormat(const ChunkPlace& chunk, const std::vector<std::uint8_t>& bytes)
    {
        if (bytes.size() < extensibleFormatLength)
            throw Refusal{chunkText(chunk) + " says WAVE_FORMAT_EXTENSIBLE but holds " + bytesText(chunk.size) +
                          ", fewer than the 40 of that format"};
        // Bytes 16 and 17 are the extension's size; the fields follow at 18, 20 and 24, and the
        // sub-format's 16 bytes end at 40, which is why a shorter chunk is refused.
        ExtensibleFormat extensible{little16(&bytes[18]), little32(&bytes[20]), {}};
        std::copy_n(&bytes[24], extensible.subFormat.size(), extensible.subFormat.begin());
        info_.extensible = extensible;
    }

    // Reads no samples; it records where they lie, how many bytes are claimed and how many of
    // those are absent.
    void takeData(const ChunkPlace& chunk, std::uint32_t sizeField)
    {
        refuseASecond(chunk, "data");
        if (!haveFormat_)
            throw Refusal{"found " + chunkText(chunk) + " before any \"fmt \" chunk"};
        // The marker is required so that the size in use is surely the one from "ds64": trueSize()
        // returns any other field value unchanged.
        if (info_.form != WaveForm::riff && sizeField != sizeInDs64)
            throw Refusal{chunkText(chunk) + " of this " + formText() + " file gives its size as " +
                          sizeNotInDs64(sizeField)};
        // No file holds more bytes than an offset can count (2^63 - 1): a
        // larger size is a writer's placeholder, left when it was cut off,
        // and the data runs to the end of the file.
        const bool placeholder = chunk.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // A RIFF file's data may run past its form and is still taken. In the other forms, a form
        // size of 1000 ends the form at 1008, so data starting at byte 80 may claim 928 bytes but
        // not 929.
        if (info_.form != WaveForm::riff && endOf(chunk) > formEnd() && !placeholder)
            throw Refusal{chunkText(chunk) + " claims " + bytesText(chunk.size) + ", which run past the end of the " +
                          formText() + " form at " + byteText(formEnd())};
        info_.dataOffset = bodyOf(chunk);
        info_.dataSizeField = sizeField;
        // Stays as claimed even when the file ends sooner; less missingDataBytes, it gives the
        // bytes that are there.
        info_.dataSize = chunk.size;
        // Counted from the data's start, not its saturated end, so that a
        // placeholder size still says exactly how much the field claims.
        const std::uint64_t present = file_.length() - info_.dataOffset;
        // The chunk's header lies in the file, so the subtraction for `present` cannot wrap. A
        // claim of 1000 bytes with 600 left gives 400 missing.
        info_.missingDataBytes = chunk.size > present ? chunk.size - present : 0;
        haveData_ = true;
    }

    void takeFact(const ChunkPlace& chunk)
    {
        // A short or cut "fact" chunk is passed over without a refusal, as the count is optional:
        // frameCount() turns to it only when sampleLayout() has no answer. A later readable one
        // replaces an earlier one.
        if (chunk.size < 4 || endOf(chunk) > file_.length())
            return;
        const std::uint32_t count = little32(bodyBytes(chunk, 4).data());
        // In RF64 and BW64 the marker stands for the count from "ds64"; in a RIFF file the same
        // value is the count itself.
        info_.factSampleCount = info_.form != WaveForm::riff && count == sizeInDs64 ? info_.ds64SampleCount : count;
    }

    void requireFormatAndData() const
    {
        // Enough for both chunks, because takeData() refuses data that no format precedes.
        if (haveData_)
            return;
        const std::string missing = haveFormat_ ? "no \"data\" chunk: " : "no \"fmt \" chunk: ";
        if (cutShort_)
            throw Refusal{missing + "the file ends at " + byteText(file_.length()) + ", inside " +
                          chunkText(*cutShort_) + " of " + bytesText(cutShort_->size)};
        throw Refusal{missing + "the file ends at " + byteText(file_.length()) + " after " + chunksFound()};
    }

    std::string chunksFound() const
    {
        if (info_.chunks.empty())
            return "\"WAVE\"";
        std::string text;
        for (const ChunkPlace& chunk : info_.chunks)
            text += (text.empty() ? "" : ", ") + quoted(chunk.id) + " at " + byteText(chunk.offset);
        return text;
    }

    FileBytes file_;
    // Value-initialised, so the numbers of chunks that were not met read as 0.
    WaveFileInfo info_{};
    // Zero and unused in a RIFF file, where trueSize() returns before looking at it.
    std::uint64_t ds64DataSize_ = 0;
    std::vector<ChunkPlace> ds64Table_;
    // Where the next chunk header is expected: set to 12 by readForm(), then moved by enter()
    // alone.
    std::uint64_t next_ = 0;
    bool haveFormat_ = false;
    bool haveData_ = false;
    std::optional<ChunkPlace> cutShort_;
};

// Serves both the plain format tag and the tag inside a sub-format GUID.
SampleEncoding encodingOfTag(std::uint16_t tag)
{
    switch (tag) {
    case 0x0001:
        return SampleEncoding::pcm;
    case 0x0003:
        return SampleEncoding::ieeeFloat;
    case 0x0006:
        return SampleEncoding::aLaw;
    case 0x0007:
        return SampleEncoding::muLaw;
    default:
        return SampleEncoding::other;
    }
}

std::optional<std::uint16_t> tagOfSubFormat(const Guid& subFormat)
{
    // A GUID made from a format tag has the tag in its first two bytes and the fixed tail in the
    // other 14, so 01 00 and the tail give tag 1, PCM. With a different tail the first bytes are
    // no tag.
    if (!std::equal(std::begin(tagGuidTail), std::end(tagGuidTail), subFormat.begin() + 2))
        return std::nullopt;
    return little16(subFormat.data());
}

std::string guidText(const Guid& g)
{
    // 32 hex digits, 4 hyphens, 2 braces and the terminator.
    char text[39];
    // The first three groups are stored low byte first and so are assembled as numbers; the last
    // eight bytes are printed in file order.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(little32(&g[0])), static_cast<unsigned>(little16(&g[4])),
                  static_cast<unsigned>(little16(&g[6])), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

int bytesPerSampleOf(SampleEncoding encoding, std::uint16_t bitsPerSample)
{
    // Rounded up, as samples fill whole bytes: 12 bits take 2 and 20 bits take 3. A result of 0
    // tells sampleLayout() that the size does not suit the encoding.
    const int bytes = (bitsPerSample + 7) / 8;
    switch (encoding) {
    case SampleEncoding::pcm:
        return bytes >= 1 && bytes <= 4 ? bytes : 0;
    case SampleEncoding::ieeeFloat:
        return bytes == 4 || bytes == 8 ? bytes : 0;
    case SampleEncoding::aLaw:
    case SampleEncoding::muLaw:
        return bytes == 1 ? bytes : 0;
    default:
        return 0;
    }
}

// "fact" is not among them, so printFileDetails() lists that chunk as well as its count.
bool isFormOrSampleChunk(const ChunkId& id) { return is(id, "ds64") || is(id, "fmt ") || is(id, "data"); }

} // namespace

const char* formIdentifier(WaveForm form)
{
    return form == WaveForm::riff ? "RIFF" : form == WaveForm::rf64 ? "RF64" : "BW64";
}

// After a refusal the partly filled info is dropped and the result carries none. Other exceptions,
// such as std::bad_alloc, pass on to the caller.
WaveFileRead readWaveFile(int fd)
{
    try {
        ChunkWalk walk(fd);
        return {walk.run(), "", 0};
    } catch (const Refusal& refusal) {
        return {std::nullopt, refusal.problem, refusal.errorNumber};
    }
}

SampleEncoding sampleEncoding(const WaveFileInfo& info)
{
    // takeFormat() fills `extensible` exactly when the tag is 0xFFFE, so its presence decides
    // where the encoding is found.
    if (!info.extensible)
        return encodingOfTag(info.formatTag);
    const auto tag = tagOfSubFormat(info.extensible->subFormat);
    return tag ? encodingOfTag(*tag) : SampleEncoding::other;
}

const char* sampleEncodingName(SampleEncoding encoding)
{
    switch (encoding) {
    case SampleEncoding::pcm:
        return "PCM";
    case SampleEncoding::ieeeFloat:
        return "IEEE float";
    case SampleEncoding::aLaw:
        return "A-law";
    case SampleEncoding::muLaw:
        return "mu-law";
    default:
        return "other";
    }
}

std::optional<SampleLayout> sampleLayout(const WaveFileInfo& info)
{
    const SampleEncoding encoding = sampleEncoding(info);
    const int bytes = bytesPerSampleOf(encoding, info.bitsPerSample);
    // The product is an int, so 65535 channels of 8 bytes do not wrap to fit the 16-bit block
    // align but fail to match it. 16-bit stereo needs exactly 4. A layout that passes has a block
    // align above 0, which frameCount() divides by.
    if (bytes == 0 || info.channels == 0 || info.blockAlign != bytes * info.channels)
        return std::nullopt;
    return SampleLayout{encoding, bytes, info.channels};
}

std::optional<std::uint64_t> frameCount(const WaveFileInfo& info)
{
    // A partial frame at the end is dropped: 1003 bytes at a block align of 4 are 250 frames.
    // Bytes missing from the file still count, as dataSize is the claimed size.
    if (sampleLayout(info))
        return info.dataSize / info.blockAlign;
    return info.factSampleCount;
}

std::string formatName(const WaveFileInfo& info)
{
    if (!info.extensible)
        return formatTagName(static_cast<std::int16_t>(info.formatTag));
    const SampleEncoding encoding = sampleEncoding(info);
    // An encoding without a name here is shown by its full GUID, so that the report still tells
    // such formats apart.
    return std::string("WAVE_FORMAT_EXTENSIBLE, sub-format ") +
           (encoding == SampleEncoding::other ? guidText(info.extensible->subFormat) : sampleEncodingName(encoding));
}

// Channels, block align and sample size are printed with the sign their
// 16 bits would have, as the report always has.
void printHeaderFields(const WaveFileInfo& info, const std::string& formatText, std::FILE* out)
{
    // Each value is cast to the type its printf specifier names, since the fixed-width types map
    // to different built-in types from one platform to another.
    std::fprintf(out, "Chunk size = %llu\n", static_cast<unsigned long long>(info.formSize));
    std::fprintf(out, "Format chunk size = %lu\n", static_cast<unsigned long>(info.formatChunkSize));
    std::fprintf(out, "Format tag is %u = %s\n", static_cast<unsigned>(info.formatTag), formatText.c_str());
    std::fprintf(out, "Number of channels = %d\n", static_cast<std::int16_t>(info.channels));
    std::fprintf(out, "Sample rate = %lu\n", static_cast<unsigned long>(info.sampleRate));
    std::fprintf(out, "Average bytes per second = %lu\n", static_cast<unsigned long>(info.averageBytesPerSecond));
    std::fprintf(out, "BlockAlign = %d\n", static_cast<std::int16_t>(info.blockAlign));
    std::fprintf(out, "Sample size = %d\n", static_cast<std::int16_t>(info.bitsPerSample));
    std::fprintf(out, "Data size = %llu\n", static_cast<unsigned long long>(info.dataSize));
}

void printFileDetails(const WaveFileInfo& info, std::FILE* out)
{
    if (const auto& extensible = info.extensible) {
        std::fprintf(out, "Valid bits per sample = %u\n", static_cast<unsigned>(extensible->validBitsPerSample));
        std::fprintf(out, "Channel mask = 0x%08lX\n", static_cast<unsigned long>(extensible->channelMask));
        std::fprintf(out, "Sub-format = %s %s\n", guidText(extensible->subFormat).c_str(),
                     sampleEncodingName(sampleEncoding(info)));
    }
    if (info.factSampleCount)
        std::fprintf(out, "Fact sample count = %llu\n", static_cast<unsigned long long>(*info.factSampleCount));
    for (const ChunkPlace& chunk : info.chunks) {
        if (!isFormOrSampleChunk(chunk.id))
            std::fprintf(out, "Chunk %s at byte %llu = %s\n", quoted(chunk.id).c_str(),
                         static_cast<unsigned long long>(chunk.offset), bytesText(chunk.size).c_str());
    }
    if (info.missingDataBytes > 0)
        std::fprintf(out, "Cut short: the file ends %llu bytes before its data chunk does\n",
                     static_cast<unsigned long long>(info.missingDataBytes));
}

} // namespace velorin
