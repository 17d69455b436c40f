#pragma once
// The kit's message texts: button labels, prompts, titles and legends, one
// table of text variables with fixed initial values. The screens show them
// through these variables so that a translation has one place to change.
#include <string>

namespace veldra {

extern std::string MsgNoYes[2];            // "No ", "Yes": false and true
extern std::string MsgPressSpace;          // "<Press SPACE bar>"
extern std::string MsgYes;                 // "Yes"
extern std::string MsgNo;                  // "No "
extern std::string MsgCreateDirectory;     // "Create directory?"
extern std::string MsgErrorCreatingDirectory;
extern std::string MsgOk;                  // "Ok"
extern std::string MsgInvalidAddress;
extern std::string MsgInvalidZoneNet;
extern std::string MsgCannotEnterMore;     // "You can not enter more than"
extern std::string MsgEntries;             // "entries"
extern std::string MsgDuplicateEntry;
extern std::string MsgSaveChanges;
extern std::string MsgAddingNewEntry;
extern std::string MsgEditingEntry;
extern std::string MsgNoEntriesYet;        // "There are currently no entries"
extern std::string MsgAddOne;              // "Would you like to add one?"
extern std::string MsgNoEntriesToDisplay;  // "There are no entries to display"
extern std::string MsgDeleteEntry;         // "Delete this entry?"
extern std::string MsgView;                // "View"
extern std::string MsgEnter;               // "Enter"
extern std::string MsgToSearchFor;         // "to search for"
extern std::string MsgEnterSearchString;   // "Enter string to search for"
extern std::string MsgDatafileCorrupt;     // "The datafile is corrupt"
extern std::string MsgRunUpdate;           // "Have you run the update utility?"
extern std::string MsgContinue;            // "Continue"
extern std::string MsgLegendEdit;          // "~Enter~-edit ~Ins~ert ~Del~ete"
extern std::string MsgLegendFind;          // "~F4~-find"
extern std::string MsgLegendBrowse;        // "~F5~-browse"
extern std::string MsgLegendCopy;          // "~F6~-copy"
extern std::string MsgLegendSave;          // "F10-save", on the border of a record form
extern std::string MsgBuildingIndex;       // "Building index files"
extern std::string MsgBuildingWait;        // "    Please wait     " (20)
extern std::string MsgDataFileError;       // "Error found in data file. Rebuild index"
extern std::string MsgDataFileRepair;      // "files to repair the problem"
extern std::string MsgPacking;             // "Packing data files"
extern std::string MsgPackingWait;         // "   Please wait    " (18)
extern std::string MsgSorting;             // "Sorting index files"
extern std::string MsgSortingWait;         // "    Please wait    " (19)
extern std::string MsgSearchFor;           // "Search for: "
extern std::string MsgSearching;           // "Searching..."
extern std::string MsgTextNotFound;        // "Text not found"
extern std::string MsgViewerLegend;        // "~F~-find ~F3~-again ~P~-print document ~Esc~-exit"

// ---- For tests ----

// Every text back to its initial value.
void ResetMessagesForTests();

}  // namespace veldra
