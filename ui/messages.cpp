/*
 * Defines the message variables empty and gives them their texts in one function, which runs once
 * at start-up through a static object and again whenever a reset is asked for. Texts changed at
 * run time last until the next reset.
 */
#include "ui/messages.h"

namespace veldra {

std::string MsgNoYes[2];
std::string MsgPressSpace;
std::string MsgYes;
std::string MsgNo;
std::string MsgCreateDirectory;
std::string MsgErrorCreatingDirectory;
std::string MsgOk;
std::string MsgInvalidAddress;
std::string MsgInvalidZoneNet;
std::string MsgCannotEnterMore;
std::string MsgEntries;
std::string MsgDuplicateEntry;
std::string MsgSaveChanges;
std::string MsgAddingNewEntry;
std::string MsgEditingEntry;
std::string MsgNoEntriesYet;
std::string MsgAddOne;
std::string MsgNoEntriesToDisplay;
std::string MsgDeleteEntry;
std::string MsgView;
std::string MsgEnter;
std::string MsgToSearchFor;
std::string MsgEnterSearchString;
std::string MsgDatafileCorrupt;
std::string MsgRunUpdate;
std::string MsgContinue;
std::string MsgLegendEdit;
std::string MsgLegendFind;
std::string MsgLegendBrowse;
std::string MsgLegendCopy;
std::string MsgLegendSave;
std::string MsgBuildingIndex;
std::string MsgBuildingWait;
std::string MsgDataFileError;
std::string MsgDataFileRepair;
std::string MsgPacking;
std::string MsgPackingWait;
std::string MsgSorting;
std::string MsgSortingWait;
std::string MsgSearchFor;
std::string MsgSearching;
std::string MsgTextNotFound;
std::string MsgViewerLegend;

// Assigns every variable defined above. A new message needs both a definition and a line here, or
// it stays empty.
void ResetMessagesForTests() {
  // The blank after "No" makes both entries three characters long, so either one drawn over the
  // other covers it completely.
  MsgNoYes[0] = "No ";
  MsgNoYes[1] = "Yes";
  MsgPressSpace = "<Press SPACE bar>";
  MsgYes = "Yes";
  MsgNo = "No ";
  MsgCreateDirectory = "Create directory?";
  MsgErrorCreatingDirectory = "Error creating directory";
  MsgOk = "Ok";
  MsgInvalidAddress = "Invalid address";
  MsgInvalidZoneNet = "Invalid zone:net";
  MsgCannotEnterMore = "You can not enter more than";
  MsgEntries = "entries";
  MsgDuplicateEntry = "Duplicate entry";
  MsgSaveChanges = "Save changes?";
  MsgAddingNewEntry = "Adding new entry";
  MsgEditingEntry = "Editing entry";
  MsgNoEntriesYet = "There are currently no entries";
  MsgAddOne = "Would you like to add one?";
  MsgNoEntriesToDisplay = "There are no entries to display";
  MsgDeleteEntry = "Delete this entry?";
  MsgView = "View";
  MsgEnter = "Enter";
  MsgToSearchFor = "to search for";
  MsgEnterSearchString = "Enter string to search for";
  MsgDatafileCorrupt = "The datafile is corrupt";
  MsgRunUpdate = "Have you run the update utility?";
  MsgContinue = "Continue";
  // Tildes stand in pairs around the keys to press; changed legends should keep the pairs
  // complete.
  MsgLegendEdit = "~Enter~-edit ~Ins~ert ~Del~ete";
  MsgLegendFind = "~F4~-find";
  MsgLegendBrowse = "~F5~-browse";
  MsgLegendCopy = "~F6~-copy";
  MsgLegendSave = "F10-save";
  MsgBuildingIndex = "Building index files";
  // The blanks centre the words and bring the line to the 20 characters of the title above it. The
  // packing pair is 18 wide and the sorting pair 19.
  MsgBuildingWait = "    Please wait     ";
  MsgDataFileError = "Error found in data file. Rebuild index";
  MsgDataFileRepair = "files to repair the problem";
  MsgPacking = "Packing data files";
  MsgPackingWait = "   Please wait    ";
  MsgSorting = "Sorting index files";
  MsgSortingWait = "    Please wait    ";
  // The viewer places its input field right after this text, at column 12 + 1 = 13, so the last
  // blank separates the two.
  MsgSearchFor = "Search for: ";
  MsgSearching = "Searching...";
  MsgTextNotFound = "Text not found";
  MsgViewerLegend = "~F~-find ~F3~-again ~P~-print document ~Esc~-exit";
}

namespace {
// The texts hold their values before any other module's start-up reads them.
struct MessagesInit {
  // Objects in one source file are constructed from top to bottom, so this one must stay below the
  // strings: placed above them, it would assign to strings not yet constructed.
  MessagesInit() { ResetMessagesForTests(); }
} messagesInit;
}  // namespace

}  // namespace veldra
