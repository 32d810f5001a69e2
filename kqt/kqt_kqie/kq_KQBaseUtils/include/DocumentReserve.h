// Room for a result document, taken on the file system before the run changes anything, so that
// a file system that fills meanwhile cannot keep the document from being written.
#ifndef KQ_BASEUTILS_DOCUMENTRESERVE_H
#define KQ_BASEUTILS_DOCUMENTRESERVE_H

#include <cstddef>
#include <string>

// What a result document may take at most.
inline constexpr std::size_t kDocumentReserveBytes = 1024 * 1024;

// Starts the document afresh and takes its room: a link or a second name of another file under
// the name is removed (the name only: the link's target and the other file stay untouched), the
// file is created (0644) or, when it is a file of its own (an earlier run's document), emptied,
// and `bytes` are allocated for it without changing its size, so that it stays empty until the
// document is written into the allocated blocks (devicexml::openOutput keeps them and cuts the
// file to the document). False, with the system's error text in `error`, when the file system
// has no room for it; the name then holds no file at all. A device or another kind of file under
// the name is never touched; it, a file that cannot be made, or a file system that cannot
// allocate ahead, is left to the writer, which reports its own failure.
bool kq_reserve_document(const std::string& path, std::size_t bytes, std::string& error);

// Removes the file when it is still the empty reservation: a run that ends without its document
// leaves none.
void kq_drop_reserved_document(const std::string& path);

#endif  // KQ_BASEUTILS_DOCUMENTRESERVE_H
