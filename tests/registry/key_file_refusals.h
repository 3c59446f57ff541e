// Makes every load of one file fail with a given key-file error, the way an
// older key-file reader refuses an empty file. The test program defines
// g_key_file_load_from_data, so the library's calls come here first; a load
// is refused when its bytes are those of the file, so refused files must
// not hold the same bytes as the other file.
#ifndef ROZEDUZARI_TESTS_REGISTRY_KEY_FILE_REFUSALS_H
#define ROZEDUZARI_TESTS_REGISTRY_KEY_FILE_REFUSALS_H

#include <string>

namespace registry_test {

void refuse_key_file_load(const std::string &path, int code, const std::string &message);
void clear_key_file_refusals();

}  // namespace registry_test

#endif
