// Writes a vault of notes of real shape (real_notes.h) for the benchmarks
// that run outside C++:
//
//   build/bench/real_vault <dir> <count>
//
// and prints the notes' paths, one a line.
#include <cstdio>
#include <cstdlib>

#include "bench/real_notes.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: real_vault <dir> <count>\n");
    return 2;
  }
  auto notes = bench::realNotes(std::atoi(argv[2]));
  uint64_t bytes = bench::writeRealNotes(argv[1], notes);
  for (auto& n : notes) std::printf("%s\n", n.rel.c_str());
  std::fprintf(stderr, "%zu notes, %.1f MB\n", notes.size(), static_cast<double>(bytes) / 1e6);
  return 0;
}
