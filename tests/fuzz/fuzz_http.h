// The controller's HTTP replies of a fuzz input, handed to the Redfish client through its HTTP
// library's function table (populateCurlFuncPointers) as the library would: header lines one by
// one to the header callback, the body in pieces to the body callback, the status to getinfo. No
// network request is made; once the replies are used up every transfer fails to connect and every
// pause is cut short, as a stop request would.
//
// The replies, in order: a head byte (low four bits: the status, from kStatuses; bit 7: the
// transfer fails, and then bit 4 set means that nothing of the request left the host; bits 4 to
// 6 of a transfer that ends well: the body's piece size, 1 << (bits + 4)), a two-byte length
// (little-endian), then that many bytes: the header lines up to the first empty line ("\r\n\r\n")
// and the body after it; without an empty line, all of it is body. Each transfer is recorded
// (`Transfer`: its method and URL, and how it ended) for the targets' checks.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "HostProcess.h"
#include "KQTCurlCommon.h"

namespace kqt_fuzz {

// One transfer as the client asked for it and as it ended.
struct TransferSeen {
  std::string method;  // GET, POST, PUT, PATCH, DELETE
  std::string url;
  bool failed = false;
  bool sent = true;  // some of the request left the host
  long status = 0;   // of a transfer that ended well
  std::string body;  // delivered
};

// What the last transfer that ended well delivered, for the check that the reader sees exactly it.
struct Delivered {
  bool any = false;
  long status = -1;
  std::string header;
  std::string body;
};

class ReplyStream {
 public:
  void Reset(const std::uint8_t* data, std::size_t size) {
    m_data = data;
    m_left = size;
    delivered = Delivered();
    transfers.clear();
  }
  bool UsedUp() const { return m_left == 0; }

  struct Reply {
    bool fails = true;
    bool sent = true;  // of a transfer that fails: some of its request left the host
    long status = 0;
    std::size_t piece = 0;
    std::string header;
    std::string body;
  };

  // The next reply; a failed transfer once the input is used up.
  Reply Next() {
    Reply reply;
    if (m_left < 3) {
      m_left = 0;
      return reply;
    }
    static const long kStatuses[16] = {200, 200, 201, 202, 204, 301, 400, 401,
                                       403, 404, 405, 409, 500, 502, 503, 504};
    const std::uint8_t head = m_data[0];
    std::size_t length = static_cast<std::size_t>(m_data[1] | (m_data[2] << 8));
    m_data += 3;
    m_left -= 3;
    if (length > m_left) length = m_left;
    const std::string text(reinterpret_cast<const char*>(m_data), length);
    m_data += length;
    m_left -= length;
    reply.fails = (head & 0x80) != 0;
    reply.sent = !reply.fails || (head & 0x10) == 0;
    reply.status = kStatuses[head & 0x0F];
    reply.piece = std::size_t{1} << (((head >> 4) & 0x07) + 4);
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
      reply.body = text;
    } else {
      reply.header = text.substr(0, end + 4);
      reply.body = text.substr(end + 4);
    }
    return reply;
  }

  Delivered delivered;
  std::vector<TransferSeen> transfers;

 private:
  const std::uint8_t* m_data = nullptr;
  std::size_t m_left = 0;
};

inline ReplyStream& Replies() {
  static ReplyStream replies;
  return replies;
}

namespace http_detail {

// One transfer: the callbacks and streams the client set.
struct Transfer {
  curl_write_callback header = nullptr;
  void* headerData = nullptr;
  curl_write_callback body = nullptr;
  void* bodyData = nullptr;
  long status = 0;
  bool sent = false;
  TransferSeen seen{"GET", "", false, false, 0, ""};
};

inline CURL* easyInit() { return reinterpret_cast<CURL*>(new Transfer); }

inline void easyCleanup(CURL* curl) { delete reinterpret_cast<Transfer*>(curl); }

// The library's own signatures (a call through the table checks them), whose last named
// parameter is a C enum: its promotion is what the library's callers pass.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
inline CURLcode easySetopt(CURL* curl, CURLoption option, ...) {
  auto* transfer = reinterpret_cast<Transfer*>(curl);
  va_list args;
  va_start(args, option);
  if (option == CURLOPT_HEADERFUNCTION)
    transfer->header = reinterpret_cast<curl_write_callback>(va_arg(args, void*));
  else if (option == CURLOPT_HEADERDATA)
    transfer->headerData = va_arg(args, void*);
  else if (option == CURLOPT_WRITEFUNCTION)
    transfer->body = reinterpret_cast<curl_write_callback>(va_arg(args, void*));
  else if (option == CURLOPT_WRITEDATA)
    transfer->bodyData = va_arg(args, void*);
  else if (option == CURLOPT_URL)
    transfer->seen.url = va_arg(args, const char*);
  else if (option == CURLOPT_CUSTOMREQUEST)
    transfer->seen.method = va_arg(args, const char*);
  else if (option == CURLOPT_UPLOAD && va_arg(args, long) != 0)
    transfer->seen.method = "PUT";
  else if (option == CURLOPT_HTTPPOST)
    transfer->seen.method = "POST";
  va_end(args);
  return CURLE_OK;
}

// Hands `text` to the callback in pieces (`lines`: one header line at a time); false when the
// client refused a piece, which ends the transfer as the library does.
inline bool deliver(curl_write_callback callback, void* data, const std::string& text,
                    std::size_t piece, bool lines) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t size = piece;
    if (lines) {
      const std::size_t end = text.find('\n', at);
      size = end == std::string::npos ? text.size() - at : end + 1 - at;
    }
    if (size > text.size() - at) size = text.size() - at;
    std::string copy = text.substr(at, size);  // the library's buffer is its own
    if (callback == nullptr || callback(copy.data(), 1, size, data) != size) return false;
    at += size;
  }
  return true;
}

inline CURLcode easyPerform(CURL* curl) {
  auto* transfer = reinterpret_cast<Transfer*>(curl);
  const ReplyStream::Reply reply = Replies().Next();
  transfer->sent = reply.sent;
  TransferSeen seen = transfer->seen;
  seen.failed = reply.fails;
  seen.sent = reply.sent;
  seen.status = reply.fails ? 0 : reply.status;
  seen.body = reply.fails ? std::string() : reply.body;
  Replies().transfers.push_back(seen);
  if (reply.fails) return CURLE_COULDNT_CONNECT;
  if (!deliver(transfer->header, transfer->headerData, reply.header, 0, true) ||
      !deliver(transfer->body, transfer->bodyData, reply.body, reply.piece, false))
    return CURLE_WRITE_ERROR;
  transfer->status = reply.status;
  Delivered& delivered = Replies().delivered;
  delivered.any = true;
  delivered.status = reply.status;
  delivered.header = reply.header;
  delivered.body = reply.body;
  return CURLE_OK;
}

inline CURLcode easyGetinfo(CURL* curl, CURLINFO info, ...) {
  const auto* transfer = reinterpret_cast<Transfer*>(curl);
  CURLcode known = CURLE_OK;
  va_list args;
  va_start(args, info);
  if (info == CURLINFO_RESPONSE_CODE)
    *va_arg(args, long*) = transfer->status;
  else if (info == CURLINFO_REQUEST_SIZE)
    *va_arg(args, long*) = transfer->sent ? 100 : 0;
  else if (info == CURLINFO_SIZE_UPLOAD_T)
    *va_arg(args, curl_off_t*) = 0;
  else
    known = CURLE_UNKNOWN_OPTION;
  va_end(args);
  return known;
}
#pragma clang diagnostic pop

inline curl_slist* slistAppend(curl_slist* list, const char* text) {
  auto* item = new curl_slist{strdup(text), nullptr};
  if (list == nullptr) return item;
  curl_slist* last = list;
  while (last->next != nullptr) last = last->next;
  last->next = item;
  return list;
}

inline void slistFreeAll(curl_slist* list) {
  while (list != nullptr) {
    curl_slist* next = list->next;
    std::free(list->data);
    delete list;
    list = next;
  }
}

// Forms are accepted whole and never read: one placeholder part stands for them.
inline CURLFORMcode formAdd(curl_httppost** first, curl_httppost** last, ...) {
  if (*first == nullptr) *first = *last = new curl_httppost{};
  return CURL_FORMADD_OK;
}

inline void formFree(curl_httppost* form) { delete form; }

}  // namespace http_detail

// Pauses take no time; once the replies are used up, a stop request cuts them short.
class NoHttpPauses : public IHostSleeper {
 public:
  bool Sleep(std::chrono::milliseconds) override { return !Replies().UsedUp(); }
};

// The function table bound to the replies (once, for the process's life).
inline void InstallReplyTransport() {
  static const bool installed = [] {
    using namespace KQTCurlCommon;
    static NoHttpPauses pauses;
    HostProcess::SetSleeper(&pauses);
    const struct {
      CurlFunctionId id;
      void* function;
    } table[] = {
        {CURL_EASY_INIT, reinterpret_cast<void*>(&http_detail::easyInit)},
        {CURL_EASY_PERFORM, reinterpret_cast<void*>(&http_detail::easyPerform)},
        {CURL_EASY_CLEANUP, reinterpret_cast<void*>(&http_detail::easyCleanup)},
        {CURL_EASY_SETOPT, reinterpret_cast<void*>(&http_detail::easySetopt)},
        {CURL_SLIST_FREE_ALL, reinterpret_cast<void*>(&http_detail::slistFreeAll)},
        {CURL_SLIST_APPEND, reinterpret_cast<void*>(&http_detail::slistAppend)},
        {CURL_EASY_GETINFO, reinterpret_cast<void*>(&http_detail::easyGetinfo)},
        {CURL_FORMADD, reinterpret_cast<void*>(&http_detail::formAdd)},
        {CURL_FORMFREE, reinterpret_cast<void*>(&http_detail::formFree)},
    };
    for (const auto& entry : table) populateCurlFuncPointers(entry.id, entry.function);
    return true;
  }();
  (void)installed;
}

}  // namespace kqt_fuzz
