// vfs: the virtual file layer and the inflate decoder.
//
// One name space over disk files, mounted archives (ZIP archives, group
// archives, the block appended to a standalone program) and search folders,
// with exactly one open file at a time. Names use '\' or '/' alike; lookups in
// archives ignore the case of a to z, and disk names that are not found as
// given are retried component by component without regard to case.
//
// Nothing here is locked: use the layer from one thread at a time.
#pragma once
#include <cstdint>
#include <cstdio>

// ---- mounting ------------------------------------------------------------
// Adds a source: a ZIP archive (zip64 included; its end record may be
// followed by a comment or padding), a group archive ("QorbPlinketh"), or a
// program file (ELF, or PE "MZ") with an appended block. Returns 0 when the file was
// opened (whether or not anything was added); -1 when the path is not a file
// (it is then added as a search folder), when memory runs out, when a ZIP
// without an end record has a broken chain of local headers, or when a
// program file carries no appended block.
int vfs_mount(const char *path);

// ---- the one open file ----------------------------------------------------
// Opens a file and makes it the open file: disk first (unless the name
// begins with '|', which names archive members only; a disk name that is no
// regular file is refused without being opened, as is a file of more than
// 2 GiB - 1 bytes), then the archives
// (newest mount first), then the search folders (newest first). Returns the
// host file (non-null) on success, null when the name is found nowhere or its
// data cannot be opened (a ZIP member that is encrypted, of a method other
// than stored or deflated, or whose sizes do not fit its archive). An open
// file is closed first (opening replaces it).
FILE *vfs_open(const char *name);
// Why the last vfs_open found nothing it could open: 0 after one that
// opened a file, else the reason of the first place where the name was
// there but could not be opened (an errno value: EACCES, EISDIR, EFBIG for a
// file of more than 2 GiB - 1 bytes, EIO for an archive member that cannot
// be read ...; VFS_NOT_A_FILE for a FIFO, device or socket, which is never
// opened), ENOENT when it was found nowhere.
enum { VFS_NOT_A_FILE = 0x10000 };  // the platform's PLAT_NOT_A_FILE
int vfs_open_error(void);
// A failure's reason as a user reads it: strerror's text, or "Not a regular
// file" for VFS_NOT_A_FILE.
const char *vfs_error_text(int error);
// The name on disk of the open file when vfs_open found it by the name as
// given: that name as it stands when a file has it (a '\' in it is then
// part of a file name), else with '\' as '/' when it exists so, else the
// name found by the retry without regard to case (the file a save must go
// back to).
// Empty when the file came from an archive or a search folder, or when no
// file is open.
const char *vfs_open_disk_name(void);
// A disk name resolved as vfs_open resolves it (a file or a folder): 0 with
// the name found in out, -1 when it names nothing or does not fit out.
int vfs_resolve(const char *name, char *out, int out_size);
// Reads up to n bytes at the read position; returns the count (0 at the end,
// when no file is open or n < 1), -1 when a deflated member is corrupt,
// truncated or ends before its stated length, or when the read completes a
// ZIP member read in order whose CRC-32 does not match its central
// directory's (the position is then unchanged).
int vfs_read(void *buffer, int n);
// whence 1: from the position, 2: from the length, else from the start.
// The result is clamped to 0..length and returned; -1 when no file is open.
int vfs_seek(int offset, int whence);
// One byte as a signed 8-bit value (0xFF reads as -1); -1 at the end.
int vfs_getc(void);
// 1 at the end, 0 before it, -1 when no file is open.
int vfs_eof(void);
// The open file's length, 0 when no file is open.
int vfs_length(void);
// Closes the open file (nothing happens when none is open); returns 0.
int vfs_close(void);

// ---- wildcard listing -----------------------------------------------------
// Starts a listing: the disk matches of the pattern (folders end in '\',
// ".." is listed, hidden names are not), then every archive member that
// matches, as '|' + name (newest mount first), then the disk matches of each
// search folder joined with the pattern. '*' and '?' act in the pattern's
// last component on disk and in the whole name for archive members.
void vfs_find_first(const char *pattern);
// Writes the next match into out (out_size bytes, cut to fit) and returns 1;
// returns 0 with out empty when the listing is finished.
int vfs_find_next(char *out, int out_size);
// 1 when name matches pattern ('*' any run, '?' one character, a to z in any
// case, '/' equal to '\'; an empty pattern matches everything), else 0.
int vfs_wildcard_match(const char *name, const char *pattern);

// The hash of archive names (also used by the voxel-model cache): a to z
// upper-cased, '/' as '\', h = c - 3h over signed bytes; the bucket is h & 255.
uint32_t vfs_name_hash(const char *name);

// Where the appended block of a program file starts: for ELF the end of the
// image (section-header table, section contents, segment contents), for PE the
// end of the last section. -1 when the file is not a program file this layer
// reads, or when its tables claim more than the file holds. Moves the file
// position. The standalone-program writer copies the program up to here.
long vfs_program_image_end(FILE *f);

// ---- inflate ---------------------------------------------------------------
// One DEFLATE decoder (RFC 1951), table-driven, shared by the ZIP member reader
// and the PNG decoder: one stream at a time. Decoding an in-memory stream while
// a deflated member is open is allowed; that member is then decoded again
// from its start at its next read. Every input ends: corrupt tables, bad
// distances and truncated streams are reported as -1, never read or written
// out of bounds, never looped on.

enum { INFLATE_PIECE = 16384 };

// Receives the output in order, in pieces of INFLATE_PIECE bytes (the last
// piece may be shorter). Return 0 to go on, nonzero to stop decoding there.
typedef int (*inflate_piece_fn)(void *user, const uint8_t *piece, int n);
// Called when the input handed over so far is used up: point *data at the next
// bytes of the stream and return their count (> 0), or return 0 when the stream
// has no more bytes. (A PNG decoder returns the data of each following IDAT
// chunk, skipping empty ones, and 0 after the last.)
typedef int (*inflate_input_fn)(void *user, const uint8_t **data);

// Decodes a stream that starts with data[0..n) and goes on with what `more`
// delivers (more may be null: then data is the whole stream). With zlib != 0
// the two zlib header bytes are skipped first (neither they nor the Adler-32
// are checked). Returns 0 when the final block ended, 1 when `piece` stopped
// the decoding, -1 for corrupt or truncated data.
int inflate_stream(const uint8_t *data, int n, inflate_input_fn more, void *more_user,
                   int zlib, inflate_piece_fn piece, void *piece_user);

// A whole in-memory stream into dst: decodes until the final block ends or
// dst_cap bytes are written (the rest is then not decoded). Returns the count
// written, -1 for corrupt or truncated data.
int inflate_zlib_buffer(const uint8_t *src, int src_len, uint8_t *dst, int dst_cap);
int inflate_raw_buffer(const uint8_t *src, int src_len, uint8_t *dst, int dst_cap);

// Builds the fixed-code tables; called by the users above on first need, once.
void inflate_init_tables(void);
