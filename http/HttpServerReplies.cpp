/*
 * Sets status, headers and body on the libsoup message and returns; the server sends them later,
 * so a body must outlive the call.
 */
#include "http/HttpServerReplies.h"

#include "platform/GObjectRef.h"

#include <libsoup/soup.h>

#include <string>

void HttpServerReplies::replyWithData(SoupServerMessage* msg, unsigned status,
                                      const std::string& contentType, std::vector<uint8_t> body) {
    // With a null reason phrase libsoup uses the standard one for the status.
    soup_server_message_set_status(msg, status, nullptr);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(response, "Content-Type", contentType.c_str());
    // On the heap, the vector lives until the last GBytes reference goes; the free function
    // receives `held`, not the data pointer.
    auto* held = new std::vector<uint8_t>(std::move(body));
    GBytesRef bytes(g_bytes_new_with_free_func(
        held->data(), held->size(),
        [](gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }, held));
    // The message body takes its own reference, so dropping `bytes` on return frees nothing the
    // server still needs.
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes.get());
}

void HttpServerReplies::replyWithStatus(SoupServerMessage* msg, unsigned status) {
    soup_server_message_set_status(msg, status, nullptr);
}
