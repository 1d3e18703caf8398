// src/pc/memory.h: the first megabyte of the PC's address space (BIOS data area, text video).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace korva::pc {

constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 4) + offset;
}

constexpr uint32_t kBiosDataArea = Linear(0x0040, 0x0000);
constexpr uint32_t kTickCountAddr = Linear(0x0040, 0x006C);  // 32-bit tick count
constexpr uint32_t kMidnightFlagAddr = Linear(0x0040, 0x0070);
constexpr uint32_t kColourTextSegmentAddr = Linear(0xB800, 0x0000);

class Memory {
 public:
  // Zeroed by calloc: a block this large comes straight from the system as zero pages mapped
  // on demand, so a machine pays only for the pages it touches (the data area, the screen).
  Memory() : bytes(static_cast<uint8_t*>(std::calloc(kSize, 1))) {
    if (!bytes) throw std::bad_alloc();
  }
  uint8_t Read8(uint32_t addr) const { return bytes[addr & (kSize - 1)]; }
  void Write8(uint32_t addr, uint8_t v) { bytes[addr & (kSize - 1)] = v; }
  // Copies size bytes, the two areas may overlap; both lie inside the megabyte.
  void Move(uint32_t to, uint32_t from, uint32_t size) {
    if (to >= kSize || from >= kSize || size > kSize - to || size > kSize - from) return;
    std::memmove(bytes.get() + to, bytes.get() + from, size);
  }
  uint16_t Read16(uint32_t addr) const { return Read8(addr) | (Read8(addr + 1) << 8); }
  void Write16(uint32_t addr, uint16_t v) {
    Write8(addr, v & 0xFF);
    Write8(addr + 1, v >> 8);
  }
  uint32_t Read32(uint32_t addr) const { return Read16(addr) | (uint32_t{Read16(addr + 2)} << 16); }
  void Write32(uint32_t addr, uint32_t v) {
    Write16(addr, v & 0xFFFF);
    Write16(addr + 2, v >> 16);
  }

 private:
  static constexpr uint32_t kSize = 1u << 20;
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], Free> bytes;
};

}  // namespace korva::pc
