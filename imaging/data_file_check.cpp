/*
 * Checks that the voxel data an NRRD or MetaImage header promises is really there, and can also
 * read compressed data straight into HU. Each check parses the header into a field map, multiplies
 * the sizes by the element size to get the byte count, and finds the data after the header or in a
 * detached file. Raw data is compared by length. Compressed data is inflated and its inflated
 * length compared. When a ConvertedVoxels is passed and the header passes the direct-read tests,
 * the inflated values are converted into a ScanBuffer and handed over.
 */
#include "imaging/data_file_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "imaging/gzip_inflate.h"
#include "imaging/stored_values.h"

namespace {

// Strips trailing whitespace, then leading whitespace. The unsigned char cast keeps isspace
// defined for bytes above 127.
std::string trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
        ++start;
    return s.substr(start);
}

std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The product of the whitespace-separated sizes times `element`, or -1 when a size is not a
// positive whole number or the product passes 2^62.
int64_t dataBytes(const std::string& sizes, int64_t element, size_t expectCount) {
    std::istringstream in(sizes);
    int64_t bytes = element, value;
    size_t count = 0;
    while (in >> value) {
        // Comparing against 2^62 / bytes before multiplying keeps the product below 2^62 without
        // overflowing. Example: "512 512 300" with element 2 gives 1024, then 524288, then
        // 157286400.
        if (value < 1 || value > (int64_t(1) << 62) / bytes) return -1;
        bytes *= value;
        ++count;
    }
    // A token that is not a number stops the read before eof, so "512 x 3" is rejected. An
    // expectCount of 0 accepts any number of sizes.
    if (!in.eof() || count == 0 || (expectCount && count != expectCount)) return -1;
    return bytes;
}

// A relative data-file name is resolved against the header's directory. An absolute name is kept
// as written.
std::string beside(const std::string& header, const std::string& name) {
    const std::filesystem::path p(name);
    if (p.is_absolute()) return name;
    return (std::filesystem::path(header).parent_path() / p).string();
}

// need - have is unsigned, so callers only build this message when have < need.
std::string shortBy(uint64_t have, uint64_t need, const std::string& where) {
    return "holds " + std::to_string(have) + " bytes of voxel data" + where +
           " where its header needs " + std::to_string(need) + " (" + std::to_string(need - have) +
           " missing)";
}

// Inflated size of a zlib stream (MetaImage's compression) or gzip stream; "" or the fault. With
// `out`, the first `limit` inflated bytes land there.
std::string zlibInflated(const uint8_t* in, size_t size, uint64_t limit, uint64_t* inflated,
                         uint8_t* out = nullptr) {
    z_stream z{};
    // Window bits 15 + 32 let zlib detect a zlib or a gzip header by itself.
    if (inflateInit2(&z, 15 + 32) != Z_OK) return "cannot start inflating";
    std::vector<uint8_t> scratch(1 << 16);
    z.next_in = const_cast<Bytef*>(in);
    // avail_in is a uInt, so the input offered is capped at 2^30 bytes.
    z.avail_in = uInt(std::min<size_t>(size, 1u << 30));
    std::string fault;
    *inflated = 0;
    while (true) {
        uint8_t* target = scratch.data();
        size_t room = scratch.size();
        // While `out` still has room below `limit`, inflated bytes go straight into it at offset
        // *inflated. After that they land in scratch and are only counted.
        if (out && *inflated < limit) {
            target = out + *inflated;
            room = size_t(std::min<uint64_t>(limit - *inflated, 1u << 30));
        }
        z.next_out = target;
        z.avail_out = uInt(room);
        const uInt before = z.avail_in;
        const int rc = inflate(&z, Z_NO_FLUSH);
        *inflated += room - z.avail_out;
        if (rc == Z_STREAM_END) break;
        // The loop stops only once more than `limit` bytes have been seen. At exactly `limit` it
        // keeps going, to reach the stream's end or a fault.
        if (*inflated > limit) break;  // enough seen: more than needed is no fault
        // No input left before or after the call, and no Z_STREAM_END, means the stream was cut
        // off.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && before == 0) {
            fault = "has compressed voxel data that ends early (after " +
                    std::to_string(*inflated) + " bytes)";
            break;
        }
        // Any other error code, such as a data error, is reported as corruption with zlib's own
        // message.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            fault =
                std::string("has corrupt compressed voxel data (") + (z.msg ? z.msg : "?") + ")";
            break;
        }
    }
    // Reached on every path after a successful init, so the inflate state is always released.
    inflateEnd(&z);
    return fault;
}

// libdeflate's one-pass inflation of a zlib stream that ends, checked, at exactly `size` bytes
// (false for anything else, which the streaming inflater above then judges).
bool zlibInflatedExactly(const uint8_t* in, size_t inSize, uint8_t* out, size_t size) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return false;
    size_t used = 0, produced = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(d, in, inSize, out, size, &used, &produced);
    libdeflate_free_decompressor(d);
    // Succeeds only if the stream decodes into exactly `size` bytes. A longer stream fails for
    // lack of space, and a shorter one fails the produced check.
    return rc == LIBDEFLATE_SUCCESS && produced == size;
}

// Maps a trimmed, lower-cased NRRD type name to its byte size. -1 for an unknown name makes
// checkNrrdData skip the file.
int64_t nrrdTypeSize(std::string type) {
    type = lower(trim(type));
    static const std::map<std::string, int64_t> sizes = {{"signed char", 1},
                                                         {"int8", 1},
                                                         {"int8_t", 1},
                                                         {"uchar", 1},
                                                         {"unsigned char", 1},
                                                         {"uint8", 1},
                                                         {"uint8_t", 1},
                                                         {"short", 2},
                                                         {"short int", 2},
                                                         {"signed short", 2},
                                                         {"signed short int", 2},
                                                         {"int16", 2},
                                                         {"int16_t", 2},
                                                         {"ushort", 2},
                                                         {"unsigned short", 2},
                                                         {"unsigned short int", 2},
                                                         {"uint16", 2},
                                                         {"uint16_t", 2},
                                                         {"int", 4},
                                                         {"signed int", 4},
                                                         {"int32", 4},
                                                         {"int32_t", 4},
                                                         {"uint", 4},
                                                         {"unsigned int", 4},
                                                         {"uint32", 4},
                                                         {"uint32_t", 4},
                                                         {"longlong", 8},
                                                         {"long long", 8},
                                                         {"long long int", 8},
                                                         {"signed long long", 8},
                                                         {"signed long long int", 8},
                                                         {"int64", 8},
                                                         {"int64_t", 8},
                                                         {"ulonglong", 8},
                                                         {"unsigned long long", 8},
                                                         {"unsigned long long int", 8},
                                                         {"uint64", 8},
                                                         {"uint64_t", 8},
                                                         {"float", 4},
                                                         {"double", 8}};
    const auto it = sizes.find(type);
    return it == sizes.end() ? -1 : it->second;
}

// MetaImage names are matched case-sensitively after trimming. MET_LONG is counted as 4 bytes.
int64_t metaTypeSize(const std::string& type) {
    static const std::map<std::string, int64_t> sizes = {
        {"MET_CHAR", 1},      {"MET_UCHAR", 1},      {"MET_SHORT", 2}, {"MET_USHORT", 2},
        {"MET_INT", 4},       {"MET_UINT", 4},       {"MET_LONG", 4},  {"MET_ULONG", 4},
        {"MET_LONG_LONG", 8}, {"MET_ULONG_LONG", 8}, {"MET_FLOAT", 4}, {"MET_DOUBLE", 8}};
    const auto it = sizes.find(trim(type));
    return it == sizes.end() ? -1 : it->second;
}

}  // namespace

namespace {

// An NRRD header's fields (keys in lower case) and where its attached data starts.
struct NrrdHeader {
    std::map<std::string, std::string> fields;
    size_t headerEnd = 0;
};

// The first line is skipped as the magic. A blank line ends the header, and headerEnd becomes the
// byte after it. Without one, headerEnd stays at the file size, so there is no attached data.
// Lines without ": " are ignored, and a repeated key overwrites the earlier one.
NrrdHeader parseNrrd(const MappedFile& file) {
    NrrdHeader h;
    const char* text = reinterpret_cast<const char*>(file.data());
    size_t pos = 0;
    h.headerEnd = file.size();
    bool first = true;
    while (pos < file.size()) {
        const char* nl = static_cast<const char*>(std::memchr(text + pos, '\n', file.size() - pos));
        const size_t end = nl ? size_t(nl - text) : file.size();
        std::string line(text + pos, end - pos);
        pos = nl ? end + 1 : file.size();
        // Dropping a trailing carriage return lets CRLF headers parse, and lets a CRLF blank line
        // end the header.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            first = false;
            continue;  // the NRRD000X magic
        }
        if (line.empty()) {
            h.headerEnd = pos;
            break;
        }
        if (line[0] == '#') continue;
        const size_t colon = line.find(": ");
        if (colon == std::string::npos || colon == 0) continue;
        h.fields[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 2));
    }
    return h;
}

// A missing key reads as "", which the callers' tests then reject or treat as absent.
std::string field(const NrrdHeader& h, const std::string& key) {
    const auto it = h.fields.find(key);
    return it == h.fields.end() ? "" : it->second;
}

// Lists only the types a direct read accepts. Unsigned 32-bit and 64-bit types, which nrrdTypeSize
// does know, are missing here, so such files are checked but never read directly.
bool nrrdStoredType(const std::string& name, StoredType* type) {
    static const std::map<std::string, StoredType> types = {
        {"signed char", StoredType::Int8},
        {"int8", StoredType::Int8},
        {"int8_t", StoredType::Int8},
        {"uchar", StoredType::UInt8},
        {"unsigned char", StoredType::UInt8},
        {"uint8", StoredType::UInt8},
        {"uint8_t", StoredType::UInt8},
        {"short", StoredType::Int16},
        {"short int", StoredType::Int16},
        {"signed short", StoredType::Int16},
        {"signed short int", StoredType::Int16},
        {"int16", StoredType::Int16},
        {"int16_t", StoredType::Int16},
        {"ushort", StoredType::UInt16},
        {"unsigned short", StoredType::UInt16},
        {"unsigned short int", StoredType::UInt16},
        {"uint16", StoredType::UInt16},
        {"uint16_t", StoredType::UInt16},
        {"int", StoredType::Int32},
        {"signed int", StoredType::Int32},
        {"int32", StoredType::Int32},
        {"int32_t", StoredType::Int32},
        {"float", StoredType::Float32},
        {"double", StoredType::Float64}};
    const auto it = types.find(lower(trim(name)));
    if (it == types.end()) return false;
    *type = it->second;
    return true;
}

// The direct read of a parsed header, and how its values are stored.
DirectRead nrrdDirect(const NrrdHeader& h, StoredValues* values) {
    DirectRead read;
    StoredType type;
    const std::string encoding = lower(field(h, "encoding"));
    if (!nrrdStoredType(field(h, "type"), &type) || (encoding != "gzip" && encoding != "gz"))
        return read;
    const int bytes = storedTypeBytes(type);
    if (trim(field(h, "dimension")) != "3" || dataBytes(field(h, "sizes"), bytes, 3) <= 0)
        return read;
    std::istringstream kinds(lower(field(h, "kinds")));
    // Every kinds entry must be "domain" or "space", which rules out a channel or list axis.
    for (std::string kind; kinds >> kind;)
        if (kind != "domain" && kind != "space") return read;
    const std::string endian = lower(field(h, "endian"));
    // One-byte types need no endian field. Wider ones need an explicit little or big.
    if (bytes > 1 && endian != "little" && endian != "big") return read;
    const std::string skip = field(h, "byte skip");
    // A negative byte skip, such as -1 for data that ends the file, rules out a direct read.
    if (!skip.empty() && std::atoll(skip.c_str()) < 0) return read;
    const std::string dataFile =
        h.fields.count("data file") ? field(h, "data file") : field(h, "datafile");
    // A space, a percent sign or LIST each name several data files.
    if (dataFile.find(' ') != std::string::npos || dataFile.find('%') != std::string::npos ||
        dataFile == "LIST")
        return read;
    if (values) {
        values->type = type;
        // The first byte of the 16-bit value 1 is 1 on a little-endian machine. Values are swapped
        // when the file's order differs: a little-endian file on a little-endian machine gives
        // true != true, so no swap.
        const uint16_t one = 1;
        uint8_t first;
        std::memcpy(&first, &one, 1);
        values->swapped = bytes > 1 && (endian == "little") != (first == 1);
    }
    read.direct = true;
    read.storedBytes = bytes;
    // For example, Float64 gives 6, Float32 and Int32 give 2, and Int16 and 8-bit types give 0.
    read.heldBytes = bytes > 2 ? bytes - 2 : 0;
    return read;
}

}  // namespace

DirectRead nrrdDirectRead(const std::string& path) {
    MappedFile file;
    if (!file.open(path).empty()) return {};
    return nrrdDirect(parseNrrd(file), nullptr);
}

// Returns "" not only when the data is whole, but also when the file cannot be opened or its type,
// encoding or data-file form is not one checked here.
std::string checkNrrdData(const std::string& path, ConvertedVoxels* voxels) {
    MappedFile file;
    if (!file.open(path).empty()) return "";
    const NrrdHeader header = parseNrrd(file);
    // This copy lets operator[] read keys that are missing: it inserts "" instead of throwing.
    std::map<std::string, std::string> fields = header.fields;
    const size_t headerEnd = header.headerEnd;
    const int64_t element = nrrdTypeSize(fields["type"]);
    if (element < 0) return "";
    // Passing expectCount 0 accepts any number of dimensions here.
    const int64_t need = dataBytes(fields["sizes"], element, 0);
    if (need < 0) return "has sizes that are not positive whole numbers (" + fields["sizes"] + ")";
    const std::string encoding = lower(fields["encoding"]);
    std::string dataFile = fields.count("data file") ? fields["data file"] : fields["datafile"];
    if (dataFile.find(' ') != std::string::npos || dataFile.find('%') != std::string::npos ||
        dataFile == "LIST")
        return "";  // several data files
    // atoll yields 0 for text that is not a number, so a malformed skip acts as no skip.
    const int64_t byteSkip =
        fields.count("byte skip") ? std::atoll(fields["byte skip"].c_str()) : 0;
    const int64_t lineSkip =
        fields.count("line skip") ? std::atoll(fields["line skip"].c_str()) : 0;

    MappedFile detached;
    const uint8_t* data = file.data() + headerEnd;
    size_t dataSize = file.size() - headerEnd;
    std::string where;
    if (!dataFile.empty()) {
        const std::string name = beside(path, dataFile);
        if (!detached.open(name).empty())
            return "names a data file that cannot be read (" + name + ")";
        data = detached.data();
        dataSize = detached.size();
        where = " in " + name;
    }
    // Each line skip drops one whole line. A last line without a newline takes the rest of the
    // data.
    for (int64_t n = 0; n < lineSkip && dataSize > 0; ++n) {
        const void* nl = std::memchr(data, '\n', dataSize);
        const size_t skip = nl ? size_t(static_cast<const uint8_t*>(nl) - data) + 1 : dataSize;
        data += skip;
        dataSize -= skip;
    }
    if (encoding == "raw") {
        // Byte skip -1 means the data fills the end of the file, so every remaining byte counts.
        // Example: 1000 bytes with skip 200 leaves have = 800.
        const uint64_t have = byteSkip >= 0
                                  ? uint64_t(std::max<int64_t>(0, int64_t(dataSize) - byteSkip))
                                  : dataSize;  // -1: the data ends the file
        if (have < uint64_t(need)) return shortBy(have, uint64_t(need), where);
        return "";
    }
    if (encoding == "gzip" || encoding == "gz") {
        // For gzip the byte skip applies to the inflated stream, so the skipped bytes must also
        // inflate.
        const uint64_t want = uint64_t(need) + uint64_t(std::max<int64_t>(byteSkip, 0));
        StoredValues values;
        // Deflate expands data at most about 1032 times: a promise beyond that is only checked
        // (and found short) before anything is allocated for it.
        const bool canHold = double(want) <= 1100.0 * double(dataSize) + 65536.0;
        // Without `voxels`, or with an implausible promise, inflateGzipPlain only counts bytes and
        // nothing is allocated.
        const DirectRead read = voxels && canHold ? nrrdDirect(header, &values) : DirectRead{};
        const size_t count = read.direct ? size_t(need) / size_t(read.storedBytes) : 0;
        // Converted as NIfTI's are: inflated to the end of the scan's memory, converted from
        // its front.
        const uint64_t bufferBytes = std::max<uint64_t>(want, 2 * uint64_t(count));
        ScanBuffer buffer;
        if (read.direct && !buffer.allocate(bufferBytes))
            return "needs " + std::to_string(bufferBytes) + " bytes, more memory than there is";
        uint8_t* target = read.direct ? buffer.bytes() + (bufferBytes - want) : nullptr;
        const GzipInflate stream = read.direct ? inflateGzip(data, dataSize, target, want)
                                               : inflateGzipPlain(data, dataSize, nullptr, want);
        // cutShort separates a stream that simply ends from one that is corrupt. Only the former
        // reports how far it got.
        if (!stream.fault.empty())
            return (stream.cutShort ? "has compressed voxel data that ends early" + where +
                                          " (after " + std::to_string(stream.inflated) + " of " +
                                          std::to_string(want) + " bytes)"
                                    : "has compressed voxel data that " + stream.fault + where);
        if (stream.inflated < want) return shortBy(stream.inflated, want, where);
        if (read.direct) {
            // Conversion starts past the skipped bytes, at the first voxel value.
            storedValuesToHu(values, target + uint64_t(std::max<int64_t>(byteSkip, 0)),
                             buffer.voxels(), count);
            // The buffer is cut to its 2-byte HU values before ownership moves to `voxels`.
            buffer.shrink(2 * count);
            voxels->hu = std::move(buffer);
            voxels->count = count;
        }
    }
    return "";
}

namespace {

// A MetaImage header's fields and where its attached data starts.
struct MetaHeader {
    std::map<std::string, std::string> fields;
    size_t dataStart = 0;
};

// Reads key = value lines, with keys kept as written. The ElementDataFile line ends the header,
// and attached data starts right after its newline. Without that line, dataStart stays at the file
// size. Parsing also stops after 200 distinct keys.
MetaHeader parseMetaImage(const MappedFile& file) {
    MetaHeader h;
    const char* text = reinterpret_cast<const char*>(file.data());
    size_t pos = 0;
    h.dataStart = file.size();
    while (pos < file.size()) {
        const char* nl = static_cast<const char*>(std::memchr(text + pos, '\n', file.size() - pos));
        const size_t end = nl ? size_t(nl - text) : file.size();
        std::string line(text + pos, end - pos);
        pos = nl ? end + 1 : file.size();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        h.fields[key] = trim(line.substr(eq + 1));
        if (key == "ElementDataFile") {
            h.dataStart = pos;
            break;
        }
        if (h.fields.size() > 200) break;
    }
    return h;
}

DirectRead metaDirect(const MetaHeader& h, StoredValues* values) {
    DirectRead read;
    auto field = [&](const char* key) {
        const auto it = h.fields.find(key);
        return it == h.fields.end() ? std::string() : it->second;
    };
    static const std::map<std::string, StoredType> types = {
        {"MET_CHAR", StoredType::Int8},     {"MET_UCHAR", StoredType::UInt8},
        {"MET_SHORT", StoredType::Int16},   {"MET_USHORT", StoredType::UInt16},
        {"MET_INT", StoredType::Int32},     {"MET_FLOAT", StoredType::Float32},
        {"MET_DOUBLE", StoredType::Float64}};
    // Only the listed element types can be read directly. MET_UINT and the long types are only
    // checked.
    const auto type = types.find(field("ElementType"));
    if (type == types.end() || lower(field("CompressedData")) != "true") return read;
    const int bytes = storedTypeBytes(type->second);
    if (field("NDims") != "3" || dataBytes(field("DimSize"), bytes, 3) <= 0) return read;
    const std::string channels = field("ElementNumberOfChannels");
    if (!(channels.empty() || channels == "1")) return read;
    const std::string headerSize = field("HeaderSize");
    // HeaderSize must be absent or 0. Any skip, including -1, leaves the read to the general
    // reader.
    if (!(headerSize.empty() || headerSize == "0")) return read;
    // Values ITK's reader might map through an intensity function are left to it.
    if (h.fields.count("ElementToIntensityFunctionSlope") ||
        h.fields.count("ElementToIntensityFunctionOffset"))
        return read;
    const std::string dataFile = field("ElementDataFile");
    if (dataFile.empty() || dataFile == "LIST" || dataFile.find('%') != std::string::npos ||
        dataFile.find(' ') != std::string::npos)
        return read;
    // Either byte order field, when given, must say True or False (and agree with the other).
    int msb = -1;
    for (const char* key : {"BinaryDataByteOrderMSB", "ElementByteOrderMSB"}) {
        const std::string v = lower(field(key));
        if (v.empty()) continue;
        if (v != "true" && v != "false") return read;
        const int said = v == "true" ? 1 : 0;
        if (msb >= 0 && said != msb) return read;
        msb = said;
    }
    if (values) {
        const uint16_t one = 1;
        uint8_t first;
        std::memcpy(&first, &one, 1);
        // The first byte of 1 is 0 only on a big-endian machine. Example: MSB False on a
        // little-endian machine gives (0 == 1) != false, which is false, so no swap.
        const bool machineMsb = first == 0;
        values->type = type->second;
        values->swapped = bytes > 1 && msb >= 0 && (msb == 1) != machineMsb;
    }
    read.direct = true;
    read.storedBytes = bytes;
    read.heldBytes = bytes > 2 ? bytes - 2 : 0;
    return read;
}

}  // namespace

DirectRead metaImageDirectRead(const std::string& path) {
    MappedFile file;
    if (!file.open(path).empty()) return {};
    return metaDirect(parseMetaImage(file), nullptr);
}

// As with NRRD, returns "" for files it cannot open or does not check: no or multi-file
// ElementDataFile, unknown type, or an out-of-range channel count.
std::string checkMetaImageData(const std::string& path, ConvertedVoxels* voxels) {
    MappedFile file;
    if (!file.open(path).empty()) return "";
    const MetaHeader header = parseMetaImage(file);
    std::map<std::string, std::string> fields = header.fields;
    const size_t dataStart = header.dataStart;
    const std::string dataFile = fields["ElementDataFile"];
    if (dataFile.empty() || dataFile == "LIST" || dataFile.find('%') != std::string::npos ||
        dataFile.find(' ') != std::string::npos)
        return "";
    int64_t element = metaTypeSize(fields["ElementType"]);
    if (element < 0) return "";
    // Channels widen each element. A count outside 1 to 64, including a non-number parsed as 0,
    // skips the check.
    const long channels = fields.count("ElementNumberOfChannels")
                              ? std::atol(fields["ElementNumberOfChannels"].c_str())
                              : 1;
    if (channels < 1 || channels > 64) return "";
    element *= channels;
    const long dims = std::atol(fields["NDims"].c_str());
    // NDims sets how many sizes are expected. A missing or non-positive NDims gives 0, which
    // accepts any count.
    const int64_t need = dataBytes(fields["DimSize"], element, dims > 0 ? size_t(dims) : 0);
    if (need < 0)
        return "has sizes that are not positive whole numbers (" + fields["DimSize"] + ")";
    const bool compressed = lower(fields["CompressedData"]) == "true";
    const int64_t headerSize =
        fields.count("HeaderSize") ? std::atoll(fields["HeaderSize"].c_str()) : 0;

    MappedFile detached;
    const uint8_t* data = file.data() + dataStart;
    size_t dataSize = file.size() - dataStart;
    std::string where;
    // LOCAL means the data follows the header in the same file. Any other name is a detached file,
    // whose first HeaderSize bytes are skipped, and only when that size is positive.
    if (dataFile != "LOCAL") {
        const std::string name = beside(path, dataFile);
        if (!detached.open(name).empty())
            return "names a data file that cannot be read (" + name + ")";
        data = detached.data();
        dataSize = detached.size();
        where = " in " + name;
        if (headerSize > 0) {
            const size_t skip = std::min<size_t>(dataSize, size_t(headerSize));
            data += skip;
            dataSize -= skip;
        }
    }
    if (!compressed) {
        if (dataSize < uint64_t(need)) return shortBy(dataSize, uint64_t(need), where);
        return "";
    }
    // Deflate expands data at most about 1032 times: a promise beyond that is only checked.
    const bool canHold = double(need) <= 1100.0 * double(dataSize) + 65536.0;
    StoredValues values;
    const DirectRead read = voxels && canHold ? metaDirect(header, &values) : DirectRead{};
    const size_t count = read.direct ? size_t(need) / size_t(read.storedBytes) : 0;
    // Converted as NIfTI's are: inflated to the end of the scan's memory, converted from its
    // front.
    const uint64_t bufferBytes = std::max<uint64_t>(uint64_t(need), 2 * uint64_t(count));
    ScanBuffer buffer;
    if (read.direct && !buffer.allocate(bufferBytes))
        return "needs " + std::to_string(bufferBytes) + " bytes, more memory than there is";
    uint8_t* target = read.direct ? buffer.bytes() + (bufferBytes - uint64_t(need)) : nullptr;
    // libdeflate's one-pass zlib decode is tried first when reading directly. If it fails, or the
    // stream is gzip, the streaming inflater decodes again into the same target and finds any
    // fault.
    if (!read.direct || !zlibInflatedExactly(data, dataSize, target, size_t(need))) {
        uint64_t inflated = 0;
        const std::string fault = zlibInflated(data, dataSize, uint64_t(need), &inflated, target);
        if (!fault.empty()) return fault + where;
        if (inflated < uint64_t(need)) return shortBy(inflated, uint64_t(need), where);
    }
    if (read.direct) {
        // There is no skip, so the inflated data begins at target. The buffer is then cut to 2
        // bytes per voxel and handed over.
        storedValuesToHu(values, target, buffer.voxels(), count);
        buffer.shrink(2 * count);
        voxels->hu = std::move(buffer);
        voxels->count = count;
    }
    return "";
}
