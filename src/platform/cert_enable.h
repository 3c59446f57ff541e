/* Certificate enabling: makes a certificate available to a set's consumer, or
 * takes it away. Used directly by the certificate service. */
#ifndef ROZEDUZARI_PLATFORM_CERT_ENABLE_H
#define ROZEDUZARI_PLATFORM_CERT_ENABLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the certificate id is enabled / disabled for the set path. */
int cert_enable(const char *id, const char *path);
int cert_disable(const char *id, const char *path);

#ifdef __cplusplus
}
#endif

#endif
