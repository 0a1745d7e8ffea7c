// The cloud's addresses of its own pages that the program's pages link to: the forgotten
// password, a new account and the terms (the sign-in page), help and the program's site (the
// account menu). Only web addresses are kept.
export const LINKS_PATH = "/account/app/cloud/v1/signInLinks";

// The members `names` of the cloud's `data` that are web addresses.
export function webLinks(data, names) {
  const links = {};
  names.forEach((name) => {
    const value = data && data[name];
    if (typeof value === "string" && /^https?:\/\//i.test(value)) links[name] = value;
  });
  return links;
}
