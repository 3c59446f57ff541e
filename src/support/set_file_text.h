// What the set file holds when no set is registered. An empty set file is
// damage and never loads, so one without sets is never written empty;
// certset's init writes the same text.
#ifndef ROZEDUZARI_SUPPORT_SET_FILE_TEXT_H
#define ROZEDUZARI_SUPPORT_SET_FILE_TEXT_H

namespace rozeduzari {

constexpr char kSetFileWithoutSets[] = "# certificate sets\n";

}  // namespace rozeduzari

#endif
