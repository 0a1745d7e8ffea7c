/*
 * Serves the transfer engine's operations over HTTP to callers that present the shared secret. A
 * request must pass the checks for path, secret, method, operation and body in that order, and the
 * first that fails answers with a JSON error. What passes goes to the engine core, whose reply
 * text is sent back unchanged.
 */
#include "engine/transfer/TransferMiddlewareServer.h"

#include "http/HttpServerReplies.h"
#include "platform/GObjectRef.h"

#include <libsoup/soup.h>
#include <openssl/crypto.h>

#include <vector>

namespace {

using json = nlohmann::ordered_json;

// Holds copies of the header name and the secret but only borrows the core, which must outlive the
// running server.
struct Handler {
    TransferEngineCore* core;
    std::string header;
    std::string secret;
};

void answer(SoupServerMessage* msg, unsigned status, const json& body) {
    std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    HttpServerReplies::replyWithData(msg, status, "application/json",
                                     std::vector<uint8_t>(text.begin(), text.end()));
}

// Callers here pass the HTTP status again as `code`, so a client can read it from the body alone.
void refuse(SoupServerMessage* msg, unsigned status, int code, const std::string& message) {
    answer(msg, status, json{{"error_code", code}, {"error_msg", message}});
}

// CRYPTO_memcmp takes the same time wherever the texts differ, but needs equal lengths, hence the
// size check first. An empty configured secret matches nothing, so every request is then refused.
bool sameSecret(const char* given, const std::string& secret) {
    std::string text = given ? given : "";
    if (secret.empty() || text.size() != secret.size()) return false;
    return CRYPTO_memcmp(text.data(), secret.data(), secret.size()) == 0;
}

void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
               gpointer data) {
    auto* handler = static_cast<Handler*>(data);
    // The handler is registered without a path and so sees every request; the exact comparison
    // happens here.
    if (std::string(path) != TransferMiddlewareServer::kPath) {
        return refuse(msg, SOUP_STATUS_NOT_FOUND, 404, "no such path");
    }
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* secret = soup_message_headers_get_one(headers, handler->header.c_str());
    if (!secret) return refuse(msg, SOUP_STATUS_UNAUTHORIZED, 401, "missing credentials");
    if (!sameSecret(secret, handler->secret)) {
        return refuse(msg, SOUP_STATUS_FORBIDDEN, 403, "bad credentials");
    }
    // libsoup interns method names, so comparing the pointers is enough.
    if (soup_server_message_get_method(msg) != SOUP_METHOD_POST) {
        return refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, 405, "POST only");
    }
    // `query` is null when the address has no query part.
    const char* op = query ? static_cast<const char*>(g_hash_table_lookup(query, "opt")) : nullptr;
    if (!op) return refuse(msg, SOUP_STATUS_BAD_REQUEST, 400, "no operation");
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (static_cast<size_t>(body->length) > TransferMiddlewareServer::kMaxBodyBytes) {
        return refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, 413, "body too large");
    }
    std::string text =
        body->data ? std::string(body->data, static_cast<size_t>(body->length)) : std::string();
    // An empty body stands for an object without arguments. Malformed text gives a discarded value
    // instead of an exception, and valid JSON such as "[]" is refused as well.
    json parsed = text.empty() ? json::object() : json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return refuse(msg, SOUP_STATUS_BAD_REQUEST, 400, "the body is not a JSON object");
    }
    // The reply's text goes out as it is, without a copy: a long task list is megabytes.
    auto* reply = new std::string(handler->core->handle(op, parsed));
    // Set whatever the core answered; a failed operation shows only in the reply's text.
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Type",
                                 "application/json");
    // The bytes point into `*reply`, which must live until the response is written. The free
    // function deletes it with the last reference, which may be after this function returns.
    GBytesRef bytes(g_bytes_new_with_free_func(
        reply->data(), reply->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
        reply));
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes.get());
}

void deleteHandler(gpointer data) {
    delete static_cast<Handler*>(data);
}

}  // namespace

TransferMiddlewareServer::TransferMiddlewareServer(TransferEngineCore& core,
                                                   std::string secretHeader, std::string secret)
    : core_(core), secretHeader_(std::move(secretHeader)), secret_(std::move(secret)) {}

TransferMiddlewareServer::~TransferMiddlewareServer() {
    stop();
}

// The handler has one owner at a time. Once the setup callback has registered it, the SoupServer
// frees it through deleteHandler, even if starting fails later; if the callback never ran, it is
// deleted here.
bool TransferMiddlewareServer::start(uint16_t port, std::string* error) {
    auto* handler = new Handler{&core_, secretHeader_, secret_};
    bool handed = false;
    bool ok = server_.start(
        port, false,
        [&](SoupServer* server) {
            handed = true;
            soup_server_add_handler(server, nullptr, onRequest, handler, deleteHandler);
        },
        {}, error);
    if (!handed) delete handler;
    return ok;
}

void TransferMiddlewareServer::stop() {
    server_.stop();
}
