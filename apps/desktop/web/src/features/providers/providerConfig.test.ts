import { describe, expect, it } from "vitest";
import { type OfferedType, type ProviderFields, isLoopbackHost, providerConfig } from "./providerConfig";

// Every field filled, with blanks kept, so a value sent for the wrong type or trimmed shows.
const ALL: ProviderFields = {
  rootPath: " /srv/tamblorix ",
  hostUrl: "https://dav.example.com/dav",
  username: "tovi",
  password: "dav secret",
  endpoint: "http://127.0.0.1:9000",
  bucket: "drive",
  accessKey: "AKIA1",
  secretKey: "s3 secret",
};

describe("the configuration sent for each type holds exactly the keys the core reads", () => {
  it.each<[OfferedType, Record<string, string>]>([
    ["local_folder", { root: " /srv/tamblorix " }],
    ["webdav", { baseUrl: "https://dav.example.com/dav", username: "tovi", password: "dav secret" }],
    [
      "s3_compatible",
      { endpoint: "http://127.0.0.1:9000", bucket: "drive", accessKey: "AKIA1", secretKey: "s3 secret" },
    ],
  ])("%s", (type, expected) => {
    expect(providerConfig(type, ALL)).toStrictEqual(expected);
  });
});

describe("loopback hosts", () => {
  it.each([
    ["http://localhost:8080/dav", true],
    ["localhost", true],
    ["https://127.0.0.1:8443", true],
    ["http://[::1]:80", true],
    ["HTTP://localhost:1", false], // only a lower-case scheme is removed
    ["http://LocalHost:8080", true],
    ["http://localhost/dav", false],
    ["http://localhost.example.com", false],
    ["http://127.0.0.10:80", false],
    ["https://dav.example.com", false],
  ])("%s → %s", (url, loopback) => {
    expect(isLoopbackHost(url)).toBe(loopback);
  });
});
