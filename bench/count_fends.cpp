// The floor for a whole decoding process: read a file in the decoder's blocks and count its FEND
// bytes with memchr.   count-fends FILE
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: count-fends FILE\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> block(64 * 1024);
  unsigned long long fends = 0;
  for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), in)) > 0;) {
    const unsigned char* p = block.data();
    const unsigned char* const end = p + n;
    while ((p = static_cast<const unsigned char*>(
                std::memchr(p, 0xC0, static_cast<std::size_t>(end - p)))) != nullptr) {
      ++fends;
      ++p;
    }
  }
  std::fclose(in);
  std::printf("%llu\n", fends);
  return 0;
}
