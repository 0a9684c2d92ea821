#include "imaging/nifti_name.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The NIfTI extensions, plain and compressed, in the case the library would try them.
std::vector<std::string> extensionsLike(bool upper) {
    std::vector<std::string> out;
    for (const char* e : {".nii", ".hdr", ".img"}) {
        std::string ext = e;
        if (upper)
            for (char& c : ext)
                c = char(std::toupper(static_cast<unsigned char>(c)));
        out.push_back(ext);
        out.push_back(ext + ".gz");
    }
    return out;
}

}  // namespace

UnambiguousNiftiPath::UnambiguousNiftiPath(const std::string& path) : readPath_(path) {
    namespace fs = std::filesystem;
    std::string ext;
    for (bool upper : {false, true})
        for (const std::string& e : extensionsLike(upper))
            if (endsWith(path, e) && e.size() > ext.size()) ext = e;
    if (ext.empty()) return;
    const std::string base = path.substr(0, path.size() - ext.size());
    const bool upper = std::isupper(static_cast<unsigned char>(ext[1])) != 0;
    const char kind = char(std::tolower(static_cast<unsigned char>(ext[1])));
    const bool analyzePair = kind == 'h' || kind == 'i';

    // The files to keep together: the named one, and for a .hdr/.img pair its partner.
    std::vector<std::string> keep = {ext};
    if (analyzePair) {
        std::string partner = ext;
        partner.replace(1, 3, kind == 'h' ? (upper ? "IMG" : "img") : (upper ? "HDR" : "hdr"));
        keep.push_back(partner);
    }
    bool shadowed = false;
    std::error_code ec;
    for (bool u : {false, true})
        for (const std::string& e : extensionsLike(u)) {
            bool kept = false;
            for (const std::string& k : keep)
                kept = kept || k == e;
            if (!kept && fs::exists(base + e, ec)) shadowed = true;
        }
    if (!shadowed) return;

    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/landmark-nifti.XXXXXX";
    std::vector<char> name(dir.begin(), dir.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        error_ =
            "another NIfTI file of the same name lies beside it, and no private link to "
            "read it by could be made (" +
            std::string(std::strerror(errno)) + ")";
        return;
    }
    linkDir_ = name.data();
    const std::string stem = fs::path(base).filename().string();
    for (const std::string& k : keep) {
        if (!fs::exists(base + k, ec)) continue;
        const fs::path target = fs::absolute(base + k, ec);
        fs::create_symlink(target, linkDir_ + "/" + stem + k, ec);
        if (ec) {
            error_ =
                "another NIfTI file of the same name lies beside it, and no private link "
                "to read it by could be made (" +
                ec.message() + ")";
            return;
        }
    }
    readPath_ = linkDir_ + "/" + stem + ext;
}

UnambiguousNiftiPath::~UnambiguousNiftiPath() {
    if (linkDir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(linkDir_, ec);
}
