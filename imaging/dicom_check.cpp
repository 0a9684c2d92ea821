/*
 * Walks a DICOM file's elements with bounds checks before any DICOM library reads it, gathering
 * image facts on the way. Walker::run reads the file meta group as explicit little endian and
 * picks the encoding from the transfer syntax. walk, sequence and pixelData then recurse through
 * nested items, with header reading each element and sometimes switching the walker to implicit VR
 * for the rest of the walk. inspectDicom resets a DicomImageFacts, and record fills it from
 * top-level group 0028. checkDicomImageFile compares those facts with the limits and the pixel
 * data present, checkDicomSeriesFiles makes a series agree, and screenDicomDirectory picks which
 * files of a directory go on.
 */
#include "imaging/dicom_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "imaging/gzip_inflate.h"

namespace {

// A length with all bits set means undefined length: the value runs to a delimiter item rather
// than a byte count.
constexpr uint32_t kUndefined = 0xFFFFFFFFu;
// Depth rises once for the sequence and once for each item inside it, so a top-level walk at 0,
// its sequence at 1 and that item's walk at 2 let about 16 levels of nested sequences through
// before the walk stops with a fault instead of recursing further.
constexpr int kMaxDepth = 32;

// Hex tag as text, for example group 0x7FE0 and element 0x0010 give "(7FE0,0010)".
std::string tagText(uint16_t group, uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

// A bounds-checked walk over the elements of one data set encoding.
class Walker {
  public:
    // The walker reads `bytes` without copying, so they must outlive it, and it writes what it
    // finds straight into `facts`.
    Walker(const uint8_t* bytes, size_t size, DicomImageFacts* facts)
        : p_(bytes), size_(size), facts_(facts) {}

    // A file with the 128-byte preamble and "DICM" starts at byte 132. Without the mark the walk
    // starts at byte 0 and guesses explicit VR when bytes 4 and 5 look like a VR.
    std::string run() {
        const bool marked = size_ >= 132 && std::memcmp(p_ + 128, "DICM", 4) == 0;
        size_t pos = marked ? 132 : 0;
        // The file meta group is explicit VR little endian; the transfer syntax sets the rest.
        explicit_ = true;
        big_ = false;
        if (pos == 0) explicit_ = size_ >= 6 && knownVr(p_ + 4);
        std::string syntax;
        meta_ = true;
        // The group is read little endian whatever big_ holds, and the loop stops at the first
        // element outside group 0002.
        while (pos + 4 <= size_ && u16le(pos) == 0x0002) {
            Element e;
            std::string fault = header(pos, &e);
            if (!fault.empty()) return fault;
            if (e.length == kUndefined) return "has a file meta element of undefined length";
            if (e.value + e.length > size_) return pastEnd(e, size_);
            // Element (0002,0010) holds the transfer syntax, trimmed of its padding by text.
            if (e.element == 0x0010) syntax = text(e.value, e.length);
            pos = e.value + e.length;
        }
        meta_ = false;
        // The syntax only overrides the guess when a meta header was found. Any syntax not named
        // here is walked as explicit little endian.
        if (marked || !syntax.empty()) {
            if (syntax == "1.2.840.10008.1.2")
                explicit_ = false;
            else if (syntax == "1.2.840.10008.1.2.1.99") {
                // This syntax marks the data set the walker cannot parse, so run returns "" with
                // unchecked set and walks nothing.
                facts_->unchecked = true;
                return "";
            } else if (syntax == "1.2.840.10008.1.2.2")
                big_ = true;
            else
                explicit_ = true;
        }
        return walk(pos, size_, 0, true);
    }

  private:
    struct Element {
        uint16_t group = 0, element = 0;
        char vr[2] = {0, 0};
        size_t start = 0, value = 0;
        uint32_t length = 0;
    };

    // Compares the two bytes at `v` against the table two characters at a time, so only a whole
    // pair matches.
    static bool knownVr(const uint8_t* v) {
        static const char kVrs[] =
            "AEASATCSDADSDTFLFDISLOLTOBODOFOLOVOWPNSHSLSQSSSTSVTMUCUIULUNURUSUTUV";
        for (const char* k = kVrs; *k; k += 2)
            if (v[0] == uint8_t(k[0]) && v[1] == uint8_t(k[1])) return true;
        return false;
    }
    uint16_t u16le(size_t at) const { return uint16_t(p_[at] | p_[at + 1] << 8); }
    uint16_t u16(size_t at) const { return big_ ? uint16_t(p_[at] << 8 | p_[at + 1]) : u16le(at); }
    // Endianness is passed in rather than read from big_, so that header can read the meta group
    // little endian while big_ is set.
    uint32_t u32(size_t at, bool big) const {
        uint32_t v = 0;
        for (int n = 0; n < 4; ++n)
            v |= uint32_t(p_[at + n]) << (big ? 8 * (3 - n) : 8 * n);
        return v;
    }
    // Strips the trailing NULs and spaces DICOM pads values with, so "0.5\0.5 " becomes "0.5\0.5".
    std::string text(size_t at, uint32_t length) const {
        std::string s(reinterpret_cast<const char*>(p_ + at), length);
        while (!s.empty() && (s.back() == '\0' || s.back() == ' '))
            s.pop_back();
        return s;
    }

    // `end` is the bound that was overrun: the file size, or the end of the enclosing item or
    // sequence.
    std::string pastEnd(const Element& e, uint64_t end) const {
        return "has element " + tagText(e.group, e.element) + " at byte " +
               std::to_string(e.start) + " claiming " + std::to_string(e.length) +
               " bytes, past the end of the file (" + std::to_string(end) + " bytes)";
    }

    // Reads the element header at `pos` (the meta group is always explicit little endian).
    std::string header(size_t pos, Element* e) {
        // Inside the meta group the element is always read as explicit little endian, whatever run
        // set for the data set.
        const bool big = big_ && !meta_;
        const bool expl = explicit_ || meta_;
        // Eight bytes is the shortest header. The twelve-byte long form is checked again below
        // once the VR is known.
        if (pos + 8 > size_) return "ends inside an element header at byte " + std::to_string(pos);
        e->start = pos;
        e->group = big ? uint16_t(p_[pos] << 8 | p_[pos + 1]) : u16le(pos);
        e->element = big ? uint16_t(p_[pos + 2] << 8 | p_[pos + 3]) : u16le(pos + 2);
        // Items and delimiters (group FFFE) carry no VR even in explicit encodings: the tag is
        // followed straight by a 4-byte length.
        const bool item = e->group == 0xFFFE;
        if (!expl || item) {
            e->vr[0] = e->vr[1] = 0;
            e->length = u32(pos + 4, big);
            e->value = pos + 8;
        } else if (!knownVr(p_ + pos + 4)) {
            // The DICOM library stops the process on an unknown VR in the file meta group; in the
            // data set it reads on as implicit VR, as some writers wrongly store it.
            if (meta_)
                return "has a file meta element " + tagText(e->group, e->element) +
                       " of unknown value representation";
            // From here the rest of the walk reads implicit VR. The recursive call reads the same
            // header again and cannot recurse a second time, because expl is now false.
            explicit_ = false;
            return header(pos, e);
        } else {
            e->vr[0] = char(p_[pos + 4]);
            e->vr[1] = char(p_[pos + 5]);
            // These VRs have two reserved bytes and a 32-bit length, so OB at byte 100 has its
            // length at 108 and its value at 112. Other VRs have a 16-bit length at 6, so US at
            // 100 has its value at 108.
            static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                                "UC", "UN", "UR", "UT", "SV", "UV"};
            bool longForm = false;
            for (const char* v : kLong)
                longForm = longForm || (e->vr[0] == v[0] && e->vr[1] == v[1]);
            if (longForm) {
                if (pos + 12 > size_)
                    return "ends inside an element header at byte " + std::to_string(pos);
                e->length = u32(pos + 8, big);
                e->value = pos + 12;
            } else {
                e->length = big ? uint16_t(p_[pos + 6] << 8 | p_[pos + 7]) : u16le(pos + 6);
                e->value = pos + 8;
            }
        }
        // An undefined length is not bounded here, because its extent is only found by walking to
        // its delimiter. The sum is taken in 64 bits.
        if (e->length != kUndefined && uint64_t(e->value) + e->length > size_)
            return pastEnd(*e, size_);
        return "";
    }

    // Walks the elements from `pos` to `end`. Inside an item of undefined length (`delimited`)
    // the walk ends at the item's delimiter, and `after` receives where it ended.
    std::string walk(size_t pos, size_t end, int depth, bool top, bool delimited = false,
                     size_t* after = nullptr) {
        if (depth > kMaxDepth) return "nests sequences deeper than " + std::to_string(kMaxDepth);
        while (pos < end) {
            Element e;
            std::string fault = header(pos, &e);
            if (!fault.empty()) return fault;
            // An item delimiter ends only an item of undefined length. Anywhere else it is a
            // fault.
            if (e.group == 0xFFFE && e.element == 0xE00D) {  // item delimiter
                if (!delimited) return "has a stray item delimiter at byte " + std::to_string(pos);
                *after = e.value;
                return "";
            }
            // Top-level pixel data goes to pixelData, because encapsulated data holds fragments
            // rather than elements. Pixel data inside a sequence is walked like any other element.
            if (top && e.group == 0x7FE0 && e.element == 0x0010) {
                // The library reads on past the pixel data: so does the walk.
                fault = pixelData(e, &pos);
                if (!fault.empty()) return fault;
                continue;
            }
            // A defined length must fit inside the enclosing item as well as inside the file.
            if (e.length != kUndefined && e.value + e.length > end) return pastEnd(e, end);
            const bool sq = e.vr[0] == 'S' && e.vr[1] == 'Q';
            const bool un = e.vr[0] == 'U' && e.vr[1] == 'N';
            // Undefined length is treated as a sequence even without VR SQ, since implicit VR
            // gives no VR to test. A defined-length sequence in implicit VR is skipped as a plain
            // value.
            if (e.length == kUndefined || sq) {
                // A sequence; one of unknown VR and undefined length holds implicit VR items.
                const bool keep = explicit_;
                if (un) explicit_ = false;
                size_t next = 0;
                // A delimited sequence may run to the enclosing end and stops at its delimiter.
                // `next` receives the position after it either way.
                fault = sequence(e.value, e.length == kUndefined ? end : e.value + e.length,
                                 e.length == kUndefined, depth + 1, &next);
                explicit_ = keep;
                if (!fault.empty()) return fault;
                pos = next;
                continue;
            }
            // Only top-level group 0028 feeds the facts, so image attributes nested in sequences
            // do not overwrite the main image's.
            if (top && e.group == 0x0028) record(e);
            pos = e.value + e.length;
        }
        // A delimited item that reaches `end` without its delimiter is cut short.
        if (delimited) return "ends inside a sequence item";
        return "";
    }

    // The items of a sequence from `pos`: up to its delimiter (`delimited`) or to `end`.
    std::string sequence(size_t pos, size_t end, bool delimited, int depth, size_t* after) {
        if (depth > kMaxDepth) return "nests sequences deeper than " + std::to_string(kMaxDepth);
        // A delimited sequence loops until its delimiter. header's bounds check against the file
        // ends the loop at the end of the file.
        while (delimited || pos < end) {
            Element item;
            std::string fault = header(pos, &item);
            if (!fault.empty()) return fault;
            if (item.group != 0xFFFE)
                return "has a sequence with an element that is not an item at byte " +
                       std::to_string(pos);
            // The sequence delimiter is accepted only in an undefined-length sequence. In a
            // defined-length one it falls through as a malformed item.
            if (item.element == 0xE0DD && delimited) {  // sequence delimiter
                *after = item.value;
                return "";
            }
            if (item.element != 0xE000)
                return "has a malformed sequence item at byte " + std::to_string(pos);
            // An undefined-length item is walked to its own delimiter, bounded by the sequence's
            // end, and the sequence resumes after that delimiter.
            if (item.length == kUndefined) {
                size_t stop = 0;
                fault = walk(item.value, end, depth + 1, false, true, &stop);
                if (!fault.empty()) return fault;
                pos = stop;
            } else {
                if (item.value + item.length > end) return pastEnd(item, end);
                fault = walk(item.value, item.value + item.length, depth + 1, false);
                if (!fault.empty()) return fault;
                pos = item.value + item.length;
            }
        }
        *after = pos;
        return "";
    }

    // A US value counts only when it is exactly 2 bytes long. Any other length leaves the default
    // in place (rows 0, samples 1 and so on).
    void record(const Element& e) {
        const bool us = e.length == 2;
        switch (e.element) {
            case 0x0010:
                if (us) facts_->rows = u16(e.value);
                break;
            case 0x0011:
                if (us) facts_->columns = u16(e.value);
                break;
            case 0x0100:
                if (us) facts_->bitsAllocated = u16(e.value);
                break;
            case 0x0002:
                if (us) facts_->samples = u16(e.value);
                break;
            case 0x0030:
                facts_->pixelSpacing = text(e.value, e.length);
                break;
            case 0x0008: {
                const std::string s = text(e.value, e.length);
                // The frame count text is parsed in base 10. Unreadable text or "0" gives 0, which
                // becomes 1, and values above 0x7FFFFFFF are clamped, so "12 " gives 12.
                const long frames = std::strtol(s.c_str(), nullptr, 10);
                facts_->frames = frames < 1            ? 1u
                                 : frames > 0x7FFFFFFF ? 0x7FFFFFFFu
                                                       : uint32_t(frames);
                break;
            }
            default:
                break;
        }
    }

    // Only the first pixel data element sets the facts. Later ones are still walked so that their
    // bounds are checked.
    std::string pixelData(const Element& e, size_t* after) {
        const bool first = !facts_->hasPixelData;
        facts_->hasPixelData = true;
        if (e.length != kUndefined) {
            if (first) facts_->pixelBytes = e.length;
            *after = e.value + e.length;
            return "";
        }
        if (first) facts_->encapsulated = true;
        size_t pos = e.value;
        // Items are counted until the sequence delimiter. The first item is the offset table, so
        // an offset table with 3 fragments gives items 4 and fragments 3.
        uint64_t items = 0;
        while (true) {
            Element item;
            std::string fault = header(pos, &item);
            if (!fault.empty()) return "has broken compressed pixel data: it " + fault;
            if (item.group == 0xFFFE && item.element == 0xE0DD) {
                *after = item.value;
                break;
            }
            // A fragment needs a defined length, because the loop moves on by that length.
            // header's bounds check keeps each step inside the file.
            if (item.group != 0xFFFE || item.element != 0xE000 || item.length == kUndefined)
                return "has a malformed pixel data fragment at byte " + std::to_string(pos);
            ++items;
            pos = item.value + item.length;
        }
        if (first) facts_->fragments = items > 0 ? items - 1 : 0;
        return "";
    }

    const uint8_t* p_;
    size_t size_;
    DicomImageFacts* facts_;
    // Encoding state shared by every method. explicit_ can change partway through a walk.
    bool explicit_ = true, big_ = false, meta_ = false;
};

}  // namespace

// The facts are reset first, so nothing from an earlier file survives.
std::string inspectDicom(const uint8_t* bytes, size_t size, DicomImageFacts* facts) {
    *facts = DicomImageFacts{};
    return Walker(bytes, size, facts).run();
}

std::string checkDicomImageFile(const std::string& path, DicomImageFacts* facts) {
    MappedFile file;
    const std::string openFault = file.open(path);
    if (!openFault.empty()) return "cannot be read (" + openFault + ")";
    std::string fault = inspectDicom(file.data(), file.size(), facts);
    // A file whose data set could not be walked passes with no limit checks at all.
    if (!fault.empty() || facts->unchecked) return fault;
    const DicomImageFacts& f = *facts;
    if (!f.hasPixelData) return "holds no pixel data";
    if (f.rows < 1 || f.columns < 1 || f.rows > kDicomMaxInPlane || f.columns > kDicomMaxInPlane)
        return "has " + std::to_string(f.rows) + " x " + std::to_string(f.columns) +
               " pixels; a CT image has 1 to " + std::to_string(kDicomMaxInPlane) + " per side";
    if (f.frames > kDicomMaxFrames)
        return "has " + std::to_string(f.frames) + " frames, more than " +
               std::to_string(kDicomMaxFrames);
    if (f.bitsAllocated != 8 && f.bitsAllocated != 16 && f.bitsAllocated != 32)
        return "has " + std::to_string(f.bitsAllocated) +
               " bits allocated per pixel; only 8, 16 or 32 can be read";
    // The spacing must give two finite positive numbers separated by a backslash. "0.5\0.5" counts
    // 2 and passes, while "0\0.5" stops at 0 and "0.7" counts only 1, so both fail. An absent
    // spacing is not checked.
    if (!f.pixelSpacing.empty()) {
        // The DICOM library reads a zero or unreadable spacing as 1 mm.
        std::string spacing = f.pixelSpacing;
        for (char& c : spacing)
            if (c == '\\') c = ' ';
        std::istringstream in(spacing);
        double value;
        int count = 0;
        while (count < 2 && in >> value && std::isfinite(value) && value > 0.0)
            ++count;
        if (count != 2)
            return "has a pixel spacing that is zero, negative or not a number (" + f.pixelSpacing +
                   ")";
    }
    if (f.samples < 1 || f.samples > 4)
        return "has " + std::to_string(f.samples) + " samples per pixel";
    // For compressed data only one fragment per frame is required. Its byte size is not compared
    // with the image.
    if (f.encapsulated) {
        if (f.fragments < f.frames)
            return "has compressed pixel data in " + std::to_string(f.fragments) +
                   " fragments for " + std::to_string(f.frames) + " frames";
        return "";
    }
    // Here bitsAllocated is 8, 16 or 32 and samples is 1 to 4, so 512 x 512 x 1 frame x 1 sample x
    // 2 bytes needs 524288. The largest case, 4096² x 10000 x 4 x 4, still fits in 64 bits.
    const uint64_t need =
        uint64_t(f.rows) * f.columns * f.frames * f.samples * (f.bitsAllocated / 8);
    // More pixel bytes than needed are accepted.
    if (f.pixelBytes < need)
        return "has " + std::to_string(f.pixelBytes) + " bytes of pixel data where its " +
               std::to_string(f.rows) + " x " + std::to_string(f.columns) + " x " +
               std::to_string(f.frames) + " pixels need " + std::to_string(need);
    return "";
}

std::string checkDicomSeriesFiles(const std::vector<std::string>& files) {
    DicomImageFacts first;
    for (size_t n = 0; n < files.size(); ++n) {
        DicomImageFacts facts;
        const std::string fault = checkDicomImageFile(files[n], &facts);
        if (!fault.empty()) return files[n] + " " + fault;
        if (facts.unchecked) continue;
        // A checked file always has at least one row, so rows 0 in `first` means no file has been
        // recorded yet. Unchecked files are left out of the comparison.
        if (first.rows == 0) {
            first = facts;
            continue;
        }
        if (facts.rows != first.rows || facts.columns != first.columns ||
            facts.frames != first.frames || facts.bitsAllocated != first.bitsAllocated ||
            facts.samples != first.samples)
            return files[n] + " has " + std::to_string(facts.rows) + " x " +
                   std::to_string(facts.columns) + " x " + std::to_string(facts.frames) +
                   " pixels of " + std::to_string(facts.bitsAllocated) + " bits where " + files[0] +
                   " has " + std::to_string(first.rows) + " x " + std::to_string(first.columns) +
                   " x " + std::to_string(first.frames) + " of " +
                   std::to_string(first.bitsAllocated) + "; the files of a series must agree";
    }
    return "";
}

std::string screenDicomDirectory(const std::string& dir, std::vector<std::string>* accepted,
                                 size_t* skipped) {
    accepted->clear();
    *skipped = 0;
    std::error_code ec;
    std::vector<std::string> paths;
    // If the directory cannot be opened, `ec` is set and the loop sees no entries, so the result
    // is "" with nothing accepted.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code typeError;
        // Subdirectories are passed over without being counted. Other entries that are not regular
        // files are counted as skipped.
        if (entry.is_directory(typeError)) continue;
        if (!entry.is_regular_file(typeError)) {
            ++*skipped;
            continue;
        }
        paths.push_back(entry.path().string());
    }
    // Sorting makes the order of `accepted` and the first marked fault the same on every run.
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        MappedFile file;
        if (!file.open(path).empty()) {
            ++*skipped;
            continue;
        }
        const uint8_t* p = file.data();
        const bool marked = file.size() >= 132 && std::memcmp(p + 128, "DICM", 4) == 0;
        DicomImageFacts facts;
        const std::string fault = inspectDicom(p, file.size(), &facts);
        // A marked file that fails its walk fails the whole screen. An unmarked one that fails is
        // only skipped.
        if (marked && !fault.empty()) return path + " " + fault;
        // For an unmarked file, the first element's group, read little endian, must be 0002 or
        // 0008 and the walk from byte 0 must be clean.
        const uint16_t group = file.size() >= 8 ? uint16_t(p[0] | p[1] << 8) : 0;
        if (marked || (fault.empty() && (group == 0x0002 || group == 0x0008)))
            accepted->push_back(path);
        else
            ++*skipped;
    }
    return "";
}
