// The NIfTI library finds a file from its base name, trying the extensions in
// its own order: asked for scan.nii.gz while a scan.nii lies beside it, it
// reads scan.nii. A name that another NIfTI file beside it could shadow is read
// through a symbolic link alone in a private temporary directory instead.
#pragma once

#include <string>

class UnambiguousNiftiPath {
  public:
    // `path` is the file the user named. A NIfTI name with a shadowing
    // neighbour gets its link (for .hdr/.img, the pair's two links); any other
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
