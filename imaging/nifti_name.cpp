/*
 * Splits NIfTI paths into base and extension and, when other NIfTI files share the base, serves
 * the named file through a private symlink directory. The constructor uses splitNiftiName to list
 * the names to keep and looks for any other NIfTI extension beside them. It then links the kept
 * files into a fresh temporary directory, which the destructor removes.
 */
#include "imaging/nifti_name.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

std::string inCase(std::string text, bool upper) {
    for (char& c : text)
        c = char(upper ? std::toupper(static_cast<unsigned char>(c))
                       : std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

NiftiName splitNiftiName(const std::string& path) {
    NiftiName name;
    for (bool upper : {false, true})
        for (const char* core : {".nii", ".hdr", ".img"})
            for (const char* gz : {"", ".gz"}) {
                const std::string ext = inCase(std::string(core) + gz, upper);
                // A candidate replaces the current match only when strictly longer, and mixed-case
                // extensions such as .Nii match none, leaving ext empty.
                if (path.size() < ext.size() || ext.size() <= name.ext.size() ||
                    path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
                    continue;
                name.ext = ext;
                name.upper = upper;
                // core[1] tells the three cores apart: 'h' for .hdr, 'i' for .img, and 'n' for
                // .nii, which gets no partner.
                name.partner = core[1] == 'h'   ? inCase(".img", upper)
                               : core[1] == 'i' ? inCase(".hdr", upper)
                                                : "";
            }
    name.base = path.substr(0, path.size() - name.ext.size());
    return name;
}

UnambiguousNiftiPath::UnambiguousNiftiPath(const std::string& path) : readPath_(path) {
    namespace fs = std::filesystem;
    const NiftiName name = splitNiftiName(path);
    if (name.ext.empty()) return;

    // The files to keep together: the named one, and for a .hdr/.img pair its partner.
    std::vector<std::string> keep = {name.ext};
    if (!name.partner.empty()) {
        keep.push_back(name.partner);
        keep.push_back(name.partner + gzSuffix(name));
    }
    bool shadowed = false;
    std::error_code ec;
    for (bool upper : {false, true})
        for (const char* core : {".nii", ".hdr", ".img"})
            for (const char* gz : {"", ".gz"}) {
                const std::string ext = inCase(std::string(core) + gz, upper);
                bool kept = false;
                for (const std::string& k : keep)
                    kept = kept || k == ext;
                // A failed existence check returns false and sets ec, so an unreadable neighbour
                // does not count.
                if (!kept && fs::exists(name.base + ext, ec)) shadowed = true;
            }
    if (!shadowed) return;

    const std::string unlinkable =
        "another NIfTI file of the same name lies beside it, and no private link to read it "
        "by could be made (";
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp rewrites the XXXXXX in place, hence dir.data().
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/landmark-nifti.XXXXXX";
    if (!mkdtemp(dir.data())) {
        error_ = unlinkable + std::strerror(errno) + ")";
        return;
    }
    linkDir_ = dir;
    const std::string stem = fs::path(name.base).filename().string();
    for (const std::string& k : keep) {
        if (!fs::exists(name.base + k, ec)) continue;
        fs::create_symlink(fs::absolute(name.base + k, ec), linkDir_ + "/" + stem + k, ec);
        if (ec) {
            error_ = unlinkable + ec.message() + ")";
            return;
        }
    }
    // readPath_ changes only after every link is made; on an error it stays the user's path, and
    // error_ says why.
    readPath_ = linkDir_ + "/" + stem + name.ext;
}

UnambiguousNiftiPath::~UnambiguousNiftiPath() {
    if (linkDir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(linkDir_, ec);
}
