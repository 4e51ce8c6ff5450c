// SPDX-License-Identifier: GPL-3.0-or-later
/* Profile (INI) files a whole section at a time: one read of the file for
 * all keys of a section, several keys set in one replacement of the file.
 * The rules are those of the profile calls in platform.h; a write that would
 * make the file larger than the 16 MiB a profile may hold fails there too. */
#ifndef TVMPLAT_PROFILE_KEYS_H
#define TVMPLAT_PROFILE_KEYS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The keys of a section at once, for files with many keys (one read):
 * "key=value" texts, each ended by a zero byte, then one more zero byte,
 * names trimmed and values unquoted as plat_GetPrivateProfileString gives
 * them, in file order (a key that occurs twice is listed twice; the first
 * is the one the other calls read).  Returns the bytes written without the
 * final zero; when the keys do not fit, the list is cut after a whole entry
 * and size - 2 is returned.  A missing file or section gives an empty list
 * (returns 0).  buf null or size < 2: returns 0, writes nothing. */
uint32_t plat_GetPrivateProfileSection(const char *section, char *buf, uint32_t size, const char *file);
/* Sets several keys of a section in one replacement of the file, so that a
 * reader or another writer never sees some of them changed and some not.
 * pairs: "key=value" texts (split at the first '='), each ended by a zero
 * byte, then one more zero byte.  Each key is set as
 * plat_WritePrivateProfileString would set it; all or nothing: returns 0,
 * writing nothing, when any of them would be refused there. */
int plat_WritePrivateProfileKeys(const char *section, const char *pairs, const char *file);

#ifdef __cplusplus
}
#endif

#endif
