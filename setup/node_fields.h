#pragma once
// What the Node manager's form (node_manager) and its option forms
// (node_options) share: the help topic, the value sets of the choice fields
// and their editing, the texts of the custom fields, and the form's record
// as a node.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "datafiles/node_rec.h"
#include "ui/fields.h"

namespace veldra {

inline constexpr std::uint8_t kNodeHelpTopic = 19;

// The value sets of the node forms; a value outside its set shows nothing.
inline constexpr std::array<const char*, 6> kMailStatusChoices = {"None",   "Hold",        "Crash",
                                                                   "Direct", "Hold Direct", "Crash Direct"};
inline constexpr std::array<const char*, 3> kTicModeChoices = {"None", "Normal TIC file", "Advanced TIC file"};
inline constexpr std::array<const char*, 4> kPackModeChoices = {"No packing", "Pack TIC files", "Pack ALL files",
                                                                 "TIC + file"};
template <std::size_t N>
std::string ChoiceText(const std::array<const char*, N>& choices, std::uint8_t value) {
  return value < N ? choices[value] : "";
}
// Picks value (0-based) from the choices in the kit's choice window at (x, y).
template <std::size_t N>
void EditChoice(std::uint8_t& value, const std::array<const char*, N>& choices, std::uint8_t x, std::uint8_t y) {
  IcOBJ field;
  field.Init(static_cast<std::uint8_t>(value + 1), x, y);
  for (const char* c : choices) field.AddChoice(c);
  field.Edit();
  value = static_cast<std::uint8_t>(field.Value() - 1);
}

// The texts of the form's custom fields.
std::string UseAkaText(std::int8_t useAka);
std::string MaskedText(std::string_view password);
std::string NodeGroupsText(const GroupArray& groups, std::size_t width);

inline NodeMGRrec& AsNode(std::uint8_t* record) { return *reinterpret_cast<NodeMGRrec*>(record); }

}  // namespace veldra
