// Writes the entry points through which an executable calls shared libraries that it does not link but
// loads while it runs. Run at build time:
//
//   late_bound_entries --library <shared library> ... --input <static library or object> ...
//                      --assembly <out.S> --table <out.cpp>
//
// Every function of a --library that an --input calls and no --input defines gets an entry point of the
// same name in <out.S>: a jump through its slot, or, while the slot is empty, a jump to
// brimla_late_unbound. <out.cpp> holds the table (each library's name as the loader knows it, the number
// of its functions, their names in slot order) from which host::bind_late_functions fills the slots once
// the library is loaded. A library is looked up in the order given, as the loader searches them.
//
// An input that uses a variable of a library cannot be served so (a variable's address is fixed before
// the library is loaded): the tool names each such use and fails.
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

// The whole of a file, mapped for reading.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
      void* at = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED)
        bytes_ = {static_cast<const unsigned char*>(at), static_cast<std::size_t>(info.st_size)};
    }
    ::close(fd);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (!bytes_.empty()) ::munmap(const_cast<unsigned char*>(bytes_.data()), bytes_.size());
  }
  bool ok() const { return !bytes_.empty(); }
  std::span<const unsigned char> bytes() const { return bytes_; }

 private:
  std::span<const unsigned char> bytes_;
};

// Reads a T at `offset`; members of an archive sit at any even offset, so nothing is read in place.
template <class T>
std::optional<T> read_at(std::span<const unsigned char> bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

std::string_view string_at(std::span<const unsigned char> bytes, std::uint64_t table, std::uint64_t size,
                           std::uint64_t offset) {
  if (table > bytes.size() || size > bytes.size() - table || offset >= size) return {};
  const char* start = reinterpret_cast<const char*>(bytes.data() + table + offset);
  return {start, ::strnlen(start, size - offset)};
}

enum class Kind { function, variable };

struct Symbol {
  std::string name;
  bool defined = false;
  Kind kind = Kind::function;
};

// The symbols of one ELF file's table of type `table_type` (SHT_SYMTAB, SHT_DYNSYM) with global or weak
// binding and a visibility that lets other files see them. Symbols of a version other than the default
// (name@VERSION rather than name@@VERSION) are left out: the loader's look-up by name never answers them.
std::optional<std::vector<Symbol>> elf_symbols(std::span<const unsigned char> file, std::uint32_t table_type,
                                               std::string& error) {
  auto header = read_at<Elf64_Ehdr>(file, 0);
  if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
      header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_ident[EI_DATA] != ELFDATA2LSB ||
      header->e_machine != EM_X86_64) {
    error = "not a 64-bit x86 ELF file";
    return std::nullopt;
  }
  auto section = [&](std::uint32_t index) {
    return read_at<Elf64_Shdr>(file, header->e_shoff + std::uint64_t{index} * sizeof(Elf64_Shdr));
  };
  std::optional<Elf64_Shdr> table, versions;
  for (std::uint32_t i = 0; i < header->e_shnum; ++i) {
    auto s = section(i);
    if (!s) break;
    if (s->sh_type == table_type) table = s;
    if (s->sh_type == SHT_GNU_versym) versions = s;
  }
  std::vector<Symbol> symbols;
  if (!table) return symbols;
  auto strings = section(table->sh_link);
  if (!strings) {
    error = "symbol table without its strings";
    return std::nullopt;
  }
  const std::uint64_t count = table->sh_entsize == sizeof(Elf64_Sym) ? table->sh_size / sizeof(Elf64_Sym) : 0;
  for (std::uint64_t i = 1; i < count; ++i) {
    auto sym = read_at<Elf64_Sym>(file, table->sh_offset + i * sizeof(Elf64_Sym));
    if (!sym) break;
    const unsigned binding = ELF64_ST_BIND(sym->st_info);
    const unsigned visibility = ELF64_ST_VISIBILITY(sym->st_other);
    if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
    if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
    if (versions) {
      auto version = read_at<Elf64_Half>(file, versions->sh_offset + i * sizeof(Elf64_Half));
      if (version && (*version & 0x8000) != 0) continue;
    }
    std::string_view name = string_at(file, strings->sh_offset, strings->sh_size, sym->st_name);
    if (name.empty()) continue;
    const unsigned type = ELF64_ST_TYPE(sym->st_info);
    symbols.push_back({std::string(name), sym->st_shndx != SHN_UNDEF,
                       type == STT_FUNC || type == STT_GNU_IFUNC ? Kind::function : Kind::variable});
  }
  return symbols;
}

// The name under which the loader knows a shared library: its DT_SONAME, or its file name without one.
std::string soname(std::span<const unsigned char> file, const fs::path& path) {
  auto header = read_at<Elf64_Ehdr>(file, 0);
  for (std::uint32_t i = 0; header && i < header->e_shnum; ++i) {
    auto s = read_at<Elf64_Shdr>(file, header->e_shoff + std::uint64_t{i} * sizeof(Elf64_Shdr));
    if (!s || s->sh_type != SHT_DYNAMIC) continue;
    auto strings =
        read_at<Elf64_Shdr>(file, header->e_shoff + std::uint64_t{s->sh_link} * sizeof(Elf64_Shdr));
    if (!strings) break;
    for (std::uint64_t at = s->sh_offset; at + sizeof(Elf64_Dyn) <= s->sh_offset + s->sh_size;
         at += sizeof(Elf64_Dyn)) {
      auto entry = read_at<Elf64_Dyn>(file, at);
      if (!entry || entry->d_tag == DT_NULL) break;
      if (entry->d_tag == DT_SONAME)
        return std::string(string_at(file, strings->sh_offset, strings->sh_size, entry->d_un.d_val));
    }
  }
  return path.filename().string();
}

struct Library {
  std::string soname;
  std::map<std::string, Kind, std::less<>> exported;
  std::vector<std::string> called;  // in slot order
};

struct Inputs {
  std::map<std::string, std::string, std::less<>> used;  // name → the first object that uses it
  std::set<std::string, std::less<>> defined;
};

bool add_object(std::span<const unsigned char> bytes, const std::string& label, Inputs& inputs) {
  std::string error;
  auto symbols = elf_symbols(bytes, SHT_SYMTAB, error);
  if (!symbols) {
    std::fprintf(stderr, "late_bound_entries: %s: %s (objects with link-time optimisation cannot be read)\n",
                 label.c_str(), error.c_str());
    return false;
  }
  for (auto& symbol : *symbols) {
    if (symbol.defined)
      inputs.defined.insert(symbol.name);
    else
      inputs.used.try_emplace(symbol.name, label);
  }
  return true;
}

// Reads an archive's members (the GNU format that ar writes, long names included) or a lone object.
bool add_input(const fs::path& path, Inputs& inputs) {
  MappedFile file(path);
  if (!file.ok()) {
    std::fprintf(stderr, "late_bound_entries: cannot read %s\n", path.c_str());
    return false;
  }
  auto bytes = file.bytes();
  constexpr std::string_view kArchive = "!<arch>\n";
  if (bytes.size() < kArchive.size() || std::memcmp(bytes.data(), kArchive.data(), kArchive.size()) != 0)
    return add_object(bytes, path.filename().string(), inputs);

  std::string_view long_names;
  for (std::size_t at = kArchive.size(); at + 60 <= bytes.size();) {
    std::string_view member(reinterpret_cast<const char*>(bytes.data() + at), 60);
    std::size_t size = 0;
    for (char c : member.substr(48, 10)) {
      if (c < '0' || c > '9') break;
      size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    if (member.substr(58, 2) != "`\n" || size > bytes.size() - at - 60) {
      std::fprintf(stderr, "late_bound_entries: %s: damaged archive\n", path.c_str());
      return false;
    }
    auto content = bytes.subspan(at + 60, size);
    std::string_view name = member.substr(0, 16);
    if (name.starts_with("// ")) {
      long_names = {reinterpret_cast<const char*>(content.data()), content.size()};
    } else if (!name.starts_with("/ ") && !name.starts_with("/SYM64/")) {
      if (name.starts_with('/')) {
        std::size_t offset = 0;
        for (char c : name.substr(1)) {
          if (c < '0' || c > '9') break;
          offset = offset * 10 + static_cast<std::size_t>(c - '0');
        }
        name = offset < long_names.size() ? long_names.substr(offset) : std::string_view();
      }
      name = name.substr(0, name.find('/'));
      if (!add_object(content, fmt::format("{}({})", path.filename().string(), name), inputs)) return false;
    }
    at += 60 + size + (size & 1);
  }
  return true;
}

std::optional<Library> read_library(const fs::path& path) {
  MappedFile file(path);
  std::string error = "cannot be read";
  auto symbols = file.ok() ? elf_symbols(file.bytes(), SHT_DYNSYM, error) : std::nullopt;
  if (!symbols) {
    std::fprintf(stderr, "late_bound_entries: %s: %s\n", path.c_str(), error.c_str());
    return std::nullopt;
  }
  Library library{soname(file.bytes(), path), {}, {}};
  for (auto& symbol : *symbols) {
    if (symbol.defined) library.exported.emplace(std::move(symbol.name), symbol.kind);
  }
  return library;
}

std::string assembly(const std::vector<Library>& libraries) {
  std::string out =
      "/* Entry points into the libraries loaded while the program runs; written by late_bound_entries. */\n"
      "  .text\n";
  std::size_t slot = 0;
  for (const auto& library : libraries) {
    for (const auto& name : library.called) {
      // r11 is free at any call under the System V ABI; every register that carries arguments (rax with
      // the count of a variadic call's vector arguments included) reaches the function as the caller set it.
      out += fmt::format(
          "  .p2align 4\n  .globl {0}\n  .hidden {0}\n  .type {0}, @function\n{0}:\n"
          "  movq brimla_late_slots+{1}(%rip), %r11\n  testq %r11, %r11\n  jz brimla_late_unbound\n"
          "  jmpq *%r11\n  .size {0}, .-{0}\n",
          name, slot * 8);
      ++slot;
    }
  }
  out += fmt::format(
      "  .hidden brimla_late_unbound\n"
      "  .bss\n  .p2align 3\n  .globl brimla_late_slots\n  .hidden brimla_late_slots\n"
      "  .type brimla_late_slots, @object\nbrimla_late_slots:\n  .zero {0}\n"
      "  .size brimla_late_slots, {0}\n"
      "  .section .note.GNU-stack,\"\",@progbits\n",
      std::max<std::size_t>(slot, 1) * 8);
  return out;
}

std::string table(const std::vector<Library>& libraries) {
  std::string out =
      "// The libraries loaded while the program runs and the functions of theirs that it calls, in the\n"
      "// order of their slots; written by late_bound_entries.\n"
      "#include \"host/late_bound.h\"\n\n"
      "extern \"C\" void* brimla_late_slots[];\n\n"
      "namespace {\n\n"
      "constexpr host::LateLibrary kLibraries[] = {\n";
  for (const auto& library : libraries)
    out += fmt::format("    {{\"{}\", {}}},\n", library.soname, library.called.size());
  out += "};\n\nconstexpr char kNames[] =\n";
  bool any = false;
  for (const auto& library : libraries) {
    for (const auto& name : library.called) {
      out += fmt::format("    \"{}\\0\"\n", name);
      any = true;
    }
  }
  if (!any) out += "    \"\"\n";
  out +=
      "    ;\n\n}  // namespace\n\n"
      "extern \"C\" const host::LateTable brimla_late_table{kLibraries, std::size(kLibraries), kNames,\n"
      "                                                    brimla_late_slots};\n";
  return out;
}

// Writes `text` to `path` unless it already holds it, so that an unchanged list rebuilds nothing.
bool write_if_changed(const fs::path& path, const std::string& text) {
  if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
    std::string old;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) old.append(buffer, n);
    std::fclose(in);
    if (old == text) return true;
  }
  const fs::path temporary = path.string() + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) return false;
  std::error_code failed;
  fs::rename(temporary, path, failed);
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> library_paths, input_paths;
  fs::path assembly_path, table_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view option = argv[i];
    if (option == "--library") {
      library_paths.emplace_back(argv[i + 1]);
    } else if (option == "--input") {
      input_paths.emplace_back(argv[i + 1]);
    } else if (option == "--assembly") {
      assembly_path = argv[i + 1];
    } else if (option == "--table") {
      table_path = argv[i + 1];
    } else {
      std::fprintf(stderr, "late_bound_entries: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (argc % 2 == 0 || library_paths.empty() || assembly_path.empty() || table_path.empty()) {
    std::fprintf(stderr,
                 "usage: late_bound_entries --library <shared library>... --input <archive or object>...\n"
                 "                          --assembly <out.S> --table <out.cpp>\n");
    return 2;
  }

  std::vector<Library> libraries;
  for (const auto& path : library_paths) {
    auto library = read_library(path);
    if (!library) return 1;
    libraries.push_back(std::move(*library));
  }
  Inputs inputs;
  for (const auto& path : input_paths) {
    if (!add_input(path, inputs)) return 1;
  }

  bool variables_used = false;
  for (const auto& [name, user] : inputs.used) {
    if (inputs.defined.contains(name)) continue;
    for (auto& library : libraries) {
      auto found = library.exported.find(name);
      if (found == library.exported.end()) continue;
      if (found->second == Kind::function) {
        library.called.push_back(name);
      } else {
        std::fprintf(stderr,
                     "late_bound_entries: %s uses %s, a variable of %s: only functions of a library that is "
                     "loaded while the program runs can be reached; use a function of it instead\n",
                     user.c_str(), name.c_str(), library.soname.c_str());
        variables_used = true;
      }
      break;
    }
  }
  if (variables_used) return 1;

  if (!write_if_changed(assembly_path, assembly(libraries)) ||
      !write_if_changed(table_path, table(libraries))) {
    std::fprintf(stderr, "late_bound_entries: cannot write %s or %s\n", assembly_path.c_str(),
                 table_path.c_str());
    return 1;
  }
  return 0;
}
