/*
 * Keeps one callable per ProcessorEntry in a fixed array indexed by the enum's value; registering
 * again replaces the slot, and an unfilled or reset slot reads as empty, which callers test before
 * calling.
 */
#include "tic/processor_entries.h"

#include <array>
#include <utility>

namespace veldra {

namespace {
std::array<ProcessorEntryProc, kProcessorEntryCount> g_entries;

ProcessorEntryProc& Slot(ProcessorEntry entry) { return g_entries[static_cast<std::size_t>(entry)]; }
}  // namespace

void RegisterProcessorEntry(ProcessorEntry entry, ProcessorEntryProc proc) { Slot(entry) = std::move(proc); }

bool ProcessorEntryRegistered(ProcessorEntry entry) { return static_cast<bool>(Slot(entry)); }

const ProcessorEntryProc& ProcessorEntryProcOf(ProcessorEntry entry) { return Slot(entry); }

void ResetProcessorEntriesForTests() {
  for (auto& e : g_entries) e = nullptr;
}

}  // namespace veldra
