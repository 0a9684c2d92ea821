// NIfTI file names: a name split into its base and extension, and a name that
// the NIfTI library cannot mistake. The library finds a file from its base
// name, trying the extensions in its own order: asked for scan.nii.gz while a
// scan.nii lies beside it, it reads scan.nii.
#pragma once

#include <string>

// `base` + `ext` is the path; `ext` is .nii, .hdr or .img, each possibly followed by .gz, all
// lower or all upper case as the library matches them ("" when the name is not a NIfTI one).
// For either file of a .hdr/.img pair, `partner` is the other one's extension, uncompressed, in
// the same case.
struct NiftiName {
    std::string base, ext, partner;
    bool upper = false;
};

NiftiName splitNiftiName(const std::string& path);

// ".gz" in the case of `name`'s extension.
inline const char* gzSuffix(const NiftiName& name) {
    return name.upper ? ".GZ" : ".gz";
}

// A name that another NIfTI file beside it could shadow is read through a
// symbolic link alone in a private temporary directory instead.
class UnambiguousNiftiPath {
  public:
    // `path` is the file the user named. A NIfTI name with a shadowing
    // neighbour gets its link (for .hdr/.img, the pair's links); any other
    // path is read as it is.
    explicit UnambiguousNiftiPath(const std::string& path);
    ~UnambiguousNiftiPath();
    UnambiguousNiftiPath(const UnambiguousNiftiPath&) = delete;
    UnambiguousNiftiPath& operator=(const UnambiguousNiftiPath&) = delete;

    // The path to hand to the NIfTI library (while this object lives).
    const std::string& path() const { return readPath_; }
    // "" or why the shadowed name cannot be read safely (no link could be made).
    const std::string& error() const { return error_; }

  private:
    std::string readPath_, linkDir_, error_;
};
