// Driver for fuzz targets in builds without libFuzzer: replays the files named on the
// command line, or with --generate=N feeds N inputs from a fixed-seed generator (random
// lengths, bytes biased toward printable text, blanks, quotes, '%' and high bytes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int Replay(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  std::vector<uint8_t> bytes;
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "--generate=", 11) == 0) {
    long runs = std::strtol(argv[1] + 11, nullptr, 10);
    std::mt19937 rng(1);
    static const char kAlphabet[] = " \t\r\n\"\\/-:%%%.*0123456789lhLqjztIwdiouxXcsSfeEgGpnaA#+ ";
    std::vector<uint8_t> input;
    for (long run = 0; run < runs; ++run) {
      size_t length = rng() % (run % 100 == 0 ? 4096 : 64);
      input.resize(length);
      for (size_t i = 0; i < length; ++i) {
        uint32_t r = rng();
        switch (r % 4) {
          case 0:
            input[i] = static_cast<uint8_t>(r >> 8);
            break;
          case 1:
            input[i] = static_cast<uint8_t>('a' + (r >> 8) % 26);
            break;
          default:
            input[i] = static_cast<uint8_t>(kAlphabet[(r >> 8) % (sizeof kAlphabet - 1)]);
        }
      }
      LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%ld generated inputs passed\n", runs);
    return 0;
  }
  for (int i = 1; i < argc; ++i)
    if (Replay(argv[i]) != 0) return 1;
  return 0;
}
