/*
 * Prices a received file, counts it in its fileecho's statistics and words the cost unit, all in
 * memory: storing the changed record is left to the caller.
 */
#include "datafiles/fileecho_rec.h"

namespace veldra {

double ReceivedFileCost(const FileMGRrec& echo, double ticCost, std::uint64_t sizeBytes) {
  double cost = echo.AcceptTicCost ? ticCost : 0.0;
  // The percentage applies to the TIC's cost alone, as the unit charge is added later: 2.00 plus
  // 10 percent, then 0.50 per file, gives 2.70.
  cost *= 1.0 + echo.CostAddPercent.get() / 100.0;
  const double size = static_cast<double>(sizeBytes);
  switch (echo.CostUnit) {
    case kCostPer100KB:
      cost += echo.FileCost.get() * (size / 1024.0 / 100.0);
      break;
    case kCostPer1024KB:
      cost += echo.FileCost.get() * (size / 1024.0 / 1024.0);
      break;
    case kCostPerFile:
      cost += echo.FileCost.get();
      break;
    default:
      break;  // an unknown unit adds no charge of its own
  }
  return cost;
}

namespace {
void AddSaturated(U16le& counter, std::uint64_t amount) {
  // Summed in 64 bits so the overflow shows: 65530 + 10 is 65540, stored as 65535.
  std::uint64_t v = counter.get() + amount;
  counter.set(static_cast<std::uint16_t>(v > 0xFFFF ? 0xFFFF : v));
}
}  // namespace

void CountImportedFile(FileMGRrec& echo, std::uint64_t sizeBytes, int year, int month) {
  if (echo.StatYear == 0 || echo.StatMonth == 0) {
    // The second modulo keeps a negative year within 0-99: -1 becomes 99.
    echo.StatYear = static_cast<std::uint8_t>(((year % 100) + 100) % 100);
    echo.StatMonth = static_cast<std::uint8_t>(month);
  }
  AddSaturated(echo.FilesIn, 1);
  std::uint64_t kb = sizeBytes / 1024;
  AddSaturated(echo.KBytesIn, kb == 0 ? 1 : kb);
}

std::string_view CostUnitText(std::uint8_t unit) {
  switch (unit) {
    case kCostPer100KB: return "100kb";
    case kCostPer1024KB: return "1024kb";
    // Covers unknown units too, for which ReceivedFileCost adds no charge.
    default: return "file";
  }
}

}  // namespace veldra
