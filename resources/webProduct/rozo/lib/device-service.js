// Calls of the device's own services through the program's gateway: one POST to the gateway's
// proxy path, the service and route in its header fields, the device token in the body.
import { Orvalle } from "/rozo/lib/native.js";

export const GATEWAY_PATH = "/gateway/api/v2/proxy";
// The gateway's address of a device file (pictures shown in the page).
export const FILE_PATH = "/gateway/api/v1/file/download";

// Resolves with the reply's data; fails with an Error whose `code` is the device's code, or -1
// when nothing readable came back.
export async function deviceService(service, route, body) {
  let reply;
  try {
    const response = await fetch(GATEWAY_PATH, {
      method: "POST",
      headers: { "Content-Type": "application/json", "x-service": service, "x-route": route },
      body: JSON.stringify(Object.assign({ kid: Orvalle.query().kid || "" }, body || {})),
    });
    reply = await response.json();
  } catch (error) {
    const failure = new Error("");
    failure.code = -1;
    throw failure;
  }
  const code = typeof reply.error_code === "number" ? reply.error_code
    : typeof reply.code === "number" ? reply.code : -1;
  if (code !== 0) {
    const failure = new Error(reply.error_msg || reply.msg || reply.message || "");
    failure.code = code;
    throw failure;
  }
  return reply.data || {};
}

// The page's address of the device file at `path`.
export function deviceFileAddress(path) {
  return FILE_PATH + "?path=" + encodeURIComponent(path);
}
