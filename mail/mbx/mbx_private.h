// What the MBX driver's files share: the per-stream state, the file layout and
// the internal steps. Included only inside mail/mbx/.
#pragma once

#include <sys/types.h>

#include <string>

#include "mail/mbx/mbx.h"

#define MBXHDRSIZE 2048   // the file header
#define MBXBUFLEN 65000   // first size of the text and header buffers
#define MBXHDRPIECE 4096  // the header of a message is sought in pieces this long
#define fEXPUNGED 0x8000  // system flag: gone, its space awaits reclaiming

// Options of mbx_update_status.
#define MUS_SYNC 0x1     // flush the file and set its times
#define MUS_EXPUNGE 0x2  // a deleted message becomes expunged

struct MBXLOCAL {
    int fd;                 // the mailbox file, holding a shared lock
    int ld;                 // the lock file while a flag change holds it, else -1
    char lock[MAILTMPLEN];  // its name
    char* buf;              // text buffer: the last message text read
    size_t buflen;
    unsigned long textuid;  // the message whose text is in buf, 0 for none
    char* hdr;              // header buffer
    size_t hdrlen;
    int ffuserflag;              // keywords the file's header names
    off_t filesize;              // the file size parsed so far
    long long filetime;          // modification time last seen (ns), 0 for none
    unsigned int flagcheck : 1;  // re-read every status at the next ping
    unsigned int expok : 1;      // rewrite to reclaim expunged space at the next ping
    unsigned int expunged : 1;   // some message carries the expunged bit
};

inline MBXLOCAL* mbx_local(MAILSTREAM* stream) {
    return stream ? static_cast<MBXLOCAL*>(stream->local) : nullptr;
}

// Why a name is not a usable MBX file.
enum class MbxCheck { valid, missing, badname, notmbx };

// Whether name is an MBX file; its path goes to file (MAILTMPLEN bytes). With
// keywords, the names in the file's header are read into it (NUSERFLAGS slots,
// owned, freed by the caller with fs_give).
MbxCheck mbx_isvalid(char** keywords, const char* name, char* file);
// The file of a local name, through the dummy driver's mapping.
char* mbx_file(char* dst, const char* name);
// The host path of a Windows path.
std::string mbx_host(const char* path);

// A 2048-byte header with these values and keyword names (null slots empty).
void mbx_make_header(char* hdr, unsigned long validity, unsigned long lastuid,
                     char* const* keywords);

// One internal header line as read from the file.
struct MbxLine {
    off_t offset;
    unsigned long hdrlen;  // the line, CR LF included
    unsigned long size;
    unsigned long keywords;
    unsigned long flags;
    unsigned long uid;
    MESSAGECACHE date;  // only the date fields are set
};

// Reads and checks the internal header line at offset at of a file of
// filesize bytes; false with the reason in err (MAILTMPLEN bytes).
bool mbx_internal_line(int fd, off_t at, off_t filesize, MbxLine* line, char* err);
// Walks every message of the file; false with the reason of the first fault.
bool mbx_sound(int fd, char* err);

// Parses the file from what is already parsed to its end: 1, or 0 after a
// message at MM_ERROR with the stream's file closed and its state freed.
// A damaged stretch is refused before anything is written.
long mbx_parse(MAILSTREAM* stream);
// Re-reads the message's status; with expok a message another process
// expunged leaves the cache and null is returned.
MESSAGECACHE* mbx_elt(MAILSTREAM* stream, unsigned long msgno, long expok);
// Reads the status of elt from the file; non-zero when it is expunged.
unsigned long mbx_read_flags(MAILSTREAM* stream, MESSAGECACHE* elt);
void mbx_update_header(MAILSTREAM* stream);
// Writes the status of message msgno (MUS_* options).
void mbx_update_status(MAILSTREAM* stream, unsigned long msgno, long options);
// Offset of the message's header text; its length into *size.
unsigned long mbx_hdrpos(MAILSTREAM* stream, unsigned long msgno, unsigned long* size);
// Compacts the file, or marks in place when others have it open; with
// expunge deleted messages go. Returns how many were expunged, and the
// bytes reclaimed into *reclaimed.
unsigned long mbx_rewrite(MAILSTREAM* stream, unsigned long* reclaimed, long expunge);
// Closes the file and frees the state.
void mbx_abort(MAILSTREAM* stream);
// Takes the lock file for a status change unless it is held already; 0 when
// it cannot be had.
long mbx_flaglock(MAILSTREAM* stream);
// Releases what mbx_flaglock took.
void mbx_flagunlock(MAILSTREAM* stream);
// The file's modification time in nanoseconds.
long long mbx_mtime(int fd);
// Sets the file's access time to now minus back seconds and keeps its
// modification time, so a reader sees whether new mail came.
void mbx_touch(int fd, long back);
// Reads exactly size bytes at offset; false on a short read or an error.
bool mbx_pread(int fd, void* buf, size_t size, off_t offset);
// Grows *buf to hold size bytes and a NUL.
bool mbx_grow(char** buf, size_t* len, size_t size);
