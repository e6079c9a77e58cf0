// The pack builder: assembles the runtime pack from files and folders,
// compresses it, and writes an assembly file that embeds it with its id.
//
//   packbuild OUT.S OUT.zst [--empty] ENTRY...
//
// ENTRY is NAME=PATH for one file or NAME/=FOLDER for every file under a
// folder (in name order); a leading "?" makes a missing path no error. Names
// under bin/ are programs (mode 0755), the rest plain files (0644). Outputs are
// rewritten only when they change, so an unchanged pack relinks nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "qv/pack/pack.h"
#include "qv/runtime/runtime.h"

namespace fs = std::filesystem;

namespace {

struct Source {
  std::string name;
  std::string bytes;
};

bool update(const std::string& path, const std::string& bytes) {
  if (auto old = base::read_file(path); old && *old == bytes) return true;
  return static_cast<bool>(base::write_file_atomic(path, bytes, 0644));
}

int die(const std::string& why) {
  std::fprintf(stderr, "packbuild: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return die("usage: packbuild OUT.S OUT.zst [--empty] ENTRY...");
  std::string out_asm = argv[1], out_pack = argv[2];
  bool empty = false;
  std::vector<Source> sources;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--empty") {
      empty = true;
      continue;
    }
    bool optional = !arg.empty() && arg[0] == '?';
    if (optional) arg.erase(0, 1);
    auto eq = arg.find('=');
    if (eq == std::string::npos) return die("bad entry " + arg);
    std::string name = arg.substr(0, eq), path = arg.substr(eq + 1);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      if (optional) continue;
      return die(path + " does not exist");
    }
    if (name.ends_with("/")) {
      std::vector<std::string> rels;
      for (auto& e : fs::recursive_directory_iterator(path)) {
        if (e.is_regular_file()) rels.push_back(fs::relative(e.path(), path).generic_string());
      }
      std::sort(rels.begin(), rels.end());
      for (auto& rel : rels) {
        auto bytes = base::read_file(base::join(path, rel));
        if (!bytes) return die(bytes.error().text());
        sources.push_back({name + rel, std::move(*bytes)});
      }
    } else {
      auto bytes = base::read_file(path);
      if (!bytes) return die(bytes.error().text());
      sources.push_back({name, std::move(*bytes)});
    }
  }

  std::string compressed, id;
  if (!empty) {
    std::vector<qv::pack::File> files;
    for (auto& s : sources) {
      bool program = s.name.starts_with("bin/");
      files.push_back({s.name, s.bytes, program ? 0755u : 0644u});
    }
    auto packed = qv::pack::Compress(qv::pack::Build(files), 12);
    if (!packed) return die(packed.error().text());
    compressed = std::move(*packed);
    id = qv::runtime::PackID(compressed);
  }
  if (!update(out_pack, compressed)) return die("cannot write " + out_pack);

  std::string s;
  s += "  .section .rodata.qv_pack,\"a\"\n";
  s += "  .balign 16\n  .globl qv_pack_data\nqv_pack_data:\n";
  s += "  .incbin \"" + fs::absolute(out_pack).string() + "\"\n";
  s += "qv_pack_data_end:\n  .byte 0\n  .balign 8\n";
  s += "  .globl qv_pack_size\nqv_pack_size:\n  .quad qv_pack_data_end - qv_pack_data\n";
  s += "  .globl qv_pack_id\nqv_pack_id:\n  .asciz \"" + id + "\"\n";
  s += "  .section .note.GNU-stack,\"\",@progbits\n";
  if (!update(out_asm, s)) return die("cannot write " + out_asm);
  return 0;
}
