/* The key-file name codec: certificate ids are stored encoded, as properties
 * group names and set-file list elements. */
#ifndef ROZEDUZARI_PLATFORM_KEYFILE_CODEC_H
#define ROZEDUZARI_PLATFORM_KEYFILE_CODEC_H

#ifdef __cplusplus
extern "C" {
#endif

/* New encoded text (g_free), usable as a group name and a list element; NULL
 * for NULL or the empty id. */
char *keyfile_encode(const char *id);
/* New decoded text (g_free); NULL for text that is not a valid encoding. */
char *keyfile_decode(const char *text);
/* Decodes text over itself, as keyfile_decode decodes it into a new string
 * (a decoded id is never longer than its encoding): 0, or -1 for NULL, the
 * empty text or text that is not a valid encoding, whose bytes are then
 * left part decoded (still ending at or before the NUL they ended at). */
int keyfile_decode_in_place(char *text);

#ifdef __cplusplus
}
#endif

#endif
