// Room for a result document, taken on the file system before the run changes anything, so that
// a file system that fills meanwhile cannot keep the document from being written.
#ifndef KQ_BASEUTILS_DOCUMENTRESERVE_H
#define KQ_BASEUTILS_DOCUMENTRESERVE_H

#include <cstddef>
#include <string>

// What a result document may take at most.
inline constexpr std::size_t kDocumentReserveBytes = 1024 * 1024;

// Creates the file (0644; a symbolic link is refused) and allocates `bytes` for
// it without changing its size, so that it stays empty until the document is written into the
// allocated blocks (devicexml::openOutput keeps them and cuts the file to the document). False,
// with the system's error text in `error`, only when the file system has no room for it; a file
// that cannot be made or a file system that cannot allocate ahead is left to the writer, which
// reports its own failure.
bool kq_reserve_document(const std::string& path, std::size_t bytes, std::string& error);

// Removes the file when it is still the empty reservation: a run that ends without its document
// leaves none.
void kq_drop_reserved_document(const std::string& path);

#endif  // KQ_BASEUTILS_DOCUMENTRESERVE_H
