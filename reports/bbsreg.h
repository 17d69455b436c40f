#pragma once
// The registry of BBS auto-adders: one adder class for each BBS type byte of
// the compiled file-area list. When file-echo processing auto-adds a
// fileecho whose group asks for a BBS area, it creates the adder registered
// for FileAreaHdr.BBSType, runs its AddArea once and frees it.
//
// The registry is filled by one call at start-up, RegisterBbsAutoAdders(),
// never by static initialisers, so the order is plain and tests can refill it.
#include <cstdint>
#include <memory>

#include "datafiles/fileecho_rec.h"

namespace veldra {

class TBBSAutoAdder {
 public:
  virtual ~TBBSAutoAdder() = default;
  // Adds a BBS file area for the fileecho (the record is copied); the
  // outcome is logged, nothing is reported back.
  virtual void AddArea(const FileMGRrec& fileEcho) = 0;
};

// A class reference: makes a new, zero-initialised instance of one adder.
using TBBSAutoAdderClass = std::unique_ptr<TBBSAutoAdder> (*)();

template <class Adder>
std::unique_ptr<TBBSAutoAdder> MakeAutoAdder() {
  return std::make_unique<Adder>();
}

// Indexed by BBS type; nullptr where no adder serves the type.
extern TBBSAutoAdderClass AutoAdderClasses[256];

// Replaces the entry of the type (a later registration wins).
void RegisterAutoAdder(std::uint8_t bbsType, TBBSAutoAdderClass adderClass);
// A new adder for the type, or nullptr when its entry is empty.
std::unique_ptr<TBBSAutoAdder> CreateAutoAdder(std::uint8_t bbsType);

// Empties the registry, then registers the adder of every BBS package the
// system serves. The processor calls it once at start-up.
void RegisterBbsAutoAdders();

// ---- For tests ----

// Empties the registry.
void ResetAutoAdderRegistryForTests();

}  // namespace veldra
