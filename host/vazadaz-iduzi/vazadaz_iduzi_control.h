/* Test control of the host name codec. Not for production code. */
#ifndef VAZADAZ_IDUZI_CONTROL_H
#define VAZADAZ_IDUZI_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the call counts and every armed failure. Calls are counted from the
 * first call of any of these three on. */
void keyfile_codec_control_reset(void);
/* As cert_util_control_fail, for "keyfile_encode" and "keyfile_decode" (a
 * failing call returns NULL) and "keyfile_decode_in_place" (-1, the text
 * unchanged). */
void keyfile_codec_control_fail(const char *function, int nth);
int keyfile_codec_control_calls(const char *function);

#ifdef __cplusplus
}
#endif

#endif
