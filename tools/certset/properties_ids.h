// Every id of the properties file, read by certset itself: the library
// lists the ids of the cert kind only.
#ifndef CERTSET_PROPERTIES_IDS_H
#define CERTSET_PROPERTIES_IDS_H

#include <optional>
#include <string>
#include <vector>

namespace certset {

// The decoded group names of the properties file, sorted, each once; a
// group whose name is not a valid encoding is passed over, as the library
// passes it over. nullopt, with the reason in error, when the file does
// not load.
std::optional<std::vector<std::string>> properties_file_ids(std::string &error);

}  // namespace certset

#endif
