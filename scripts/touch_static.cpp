// Preloaded into a program whose peak memory is measured: before main, every page of the main
// program's writable segments (its data and bss, and so the arena and the side arrays) is made
// resident by reading a byte of it and writing the same byte back. The program's values are left
// as they were; its peak resident set then includes all of its static storage, whether or not the
// problem at hand reaches it. The part that the loader has made read-only again after relocation
// (the RELRO range, whole pages from the one holding its start to the one holding its end, as
// the loader protects it) is only read: it is resident already, and a write there would fault.
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

struct Range {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool holds(std::uintptr_t at) const { return begin <= at && at < end; }
};

Range range_of(const dl_phdr_info& info, const ElfW(Phdr) & segment) {
  const std::uintptr_t begin = info.dlpi_addr + segment.p_vaddr;
  return {begin, begin + segment.p_memsz};
}

std::uintptr_t page_start(std::uintptr_t at, std::uintptr_t page) { return at - at % page; }

void touch(Range range, Range read_only, std::uintptr_t page) {
  for (std::uintptr_t at = page_start(range.begin, page); at < range.end; at += page) {
    const std::uintptr_t first_byte = at < range.begin ? range.begin : at;
    volatile auto* byte = reinterpret_cast<volatile unsigned char*>(first_byte);
    const unsigned char value = *byte;
    if (!read_only.holds(first_byte)) *byte = value;
  }
}

// The first object dl_iterate_phdr reports is the main program; returning 1 stops there.
int touch_main_program(dl_phdr_info* info, std::size_t /*size*/, void* /*data*/) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  Range relro;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_GNU_RELRO) continue;
    const Range exact = range_of(*info, info->dlpi_phdr[i]);
    relro = {page_start(exact.begin, page), page_start(exact.end, page)};
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) != 0) {
      touch(range_of(*info, segment), relro, page);
    }
  }
  return 1;
}

[[gnu::constructor]] void touch_static_storage() { dl_iterate_phdr(touch_main_program, nullptr); }

}  // namespace
