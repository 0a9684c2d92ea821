// Writes a deterministic training-set file of 40 volumes of 160 x 160 x 80
// voxels: voxel k (its byte offset) holds the top byte of k * 2654435761 mod
// 2^32, a spread of values that includes zeros.
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_training_set FILE\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const uint32_t imageVoxels = 160 * 160 * 80;
    std::vector<uint8_t> image(imageVoxels);
    for (uint32_t i = 0; i < 40; ++i) {
        for (uint32_t k = 0; k < imageVoxels; ++k) {
            const uint32_t offset = i * imageVoxels + k;
            image[k] = static_cast<uint8_t>((offset * 2654435761u) >> 24);
        }
        if (std::fwrite(image.data(), 1, image.size(), file) != image.size()) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
    }
    return std::fclose(file) == 0 ? 0 : 1;
}
