// The devices screen over an unlocked drive: the drive's own device as a trusted card that cannot
// be revoked; a pasted text that is no pairing, which the accept dialog reports with the core's
// message and keeps for another try; and a response forged from the offer on the screen alone,
// which is only shown (name, platform, fingerprint) and admits nothing until its fingerprint is
// confirmed.
import { generateKeyPairSync, randomUUID, sign } from "node:crypto";

// The joining device's side, which no screen builds: its keys and its signed response to an
// offer. The response is signed over the label and its seven parts, each with its length as
// four big-endian bytes before it.
const RESPONSE_LABEL = "tamblorix/pairing/response/v1";

function lengthPrefixed(parts) {
  return Buffer.concat(
    parts.flatMap((part) => {
      const bytes = Buffer.isBuffer(part) ? part : Buffer.from(part, "utf8");
      const length = Buffer.alloc(4);
      length.writeUInt32BE(bytes.length);
      return [length, bytes];
    }),
  );
}

/** A response to `offer` (its JSON text) from a new device of the given name and platform. */
export function respondTo(offer, { displayName, platform }) {
  const { driveId, nonce } = JSON.parse(offer);
  const signing = generateKeyPairSync("ed25519");
  const exchange = generateKeyPairSync("x25519");
  const signingPub = signing.publicKey.export({ format: "jwk" }).x;
  const exchangePub = exchange.publicKey.export({ format: "jwk" }).x;
  const deviceId = randomUUID();
  const transcript = lengthPrefixed([
    RESPONSE_LABEL,
    driveId,
    deviceId,
    displayName,
    platform,
    Buffer.from(signingPub, "base64url"),
    Buffer.from(exchangePub, "base64url"),
    Buffer.from(nonce, "base64url"),
  ]);
  const signature = sign(null, transcript, signing.privateKey);
  return JSON.stringify({
    v: 1,
    driveId,
    deviceId,
    displayName,
    platform,
    signingPub,
    exchangePub,
    nonce,
    signature: signature.toString("base64url"),
  });
}

/**
 * @param {import("playwright-core").Page} page
 * @param {{ check: (condition: boolean, what: string) => void,
 *           screenshot?: (name: string) => Promise<void> }} options
 */
export async function devicesAndRefusedPairing(page, { check, screenshot }) {
  const nav = page.getByRole("navigation", { name: "Main" });
  await nav.getByRole("link", { name: "Devices" }).click();
  await page.getByRole("heading", { name: "Devices" }).waitFor();
  const cards = page.getByRole("main").getByRole("listitem");
  const own = cards.filter({ hasText: "(this device)" });
  await own.waitFor();
  check((await own.locator("[data-tone]").textContent()) === "Trusted", "the own device is trusted");
  check((await own.getByRole("button", { name: "Revoke" }).count()) === 0, "the own device cannot be revoked");

  await page.getByRole("button", { name: "Accept pairing" }).click();
  const dialog = page.getByRole("dialog", { name: "Accept a pairing" });
  const pasted = "not a pairing response";
  await dialog.getByLabel("Joining device's response").fill(pasted);
  await dialog.getByRole("button", { name: "Review device" }).click();
  const refusal = dialog.getByRole("alert");
  await refusal.waitFor();
  const message = (await refusal.textContent()) ?? "";
  check(message.trim() !== "", `the core's refusal shows in the dialog (${message})`);
  check((await dialog.getByLabel("Joining device's response").inputValue()) === pasted, "the pasted text stays");
  await screenshot?.("devices");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });

  // Someone who read the offer off the screen answers it before the real device does.
  await page.getByRole("button", { name: "Pair a new device" }).click();
  const offerDialog = page.getByRole("dialog", { name: "Pair a new device" });
  const offer = (await offerDialog.getByLabel("Pairing offer").inputValue()) ?? "";
  // The footer's Close, not the close control in the corner.
  await offerDialog.locator("button", { hasText: "Close" }).click();
  const forged = respondTo(offer, { displayName: "Victim's phone", platform: "ios" });
  const before = await page.evaluate(() => window.__TX_IPC__.invoke("devices_list", {}));

  await page.getByRole("button", { name: "Accept pairing" }).click();
  await page.getByRole("dialog", { name: "Accept a pairing" }).getByLabel("Joining device's response").fill(forged);
  await page.getByRole("button", { name: "Review device" }).click();
  const compare = page.getByRole("dialog", { name: "Compare the fingerprint" });
  const shown = compare.getByLabel("Device to pair");
  await shown.waitFor();
  const fingerprint = ((await shown.locator("code").textContent()) ?? "").trim();
  check(/^([0-9A-F]{4} ){4}[0-9A-F]{4}$/.test(fingerprint), `the preview shows the fingerprint (${fingerprint})`);
  check((await shown.textContent())?.includes("Victim's phone") === true, "the preview shows the claimed name");
  check((await shown.textContent())?.includes("iOS") === true, "the preview shows the claimed platform");
  await screenshot?.("pairing-preview");
  const during = await page.evaluate(() => window.__TX_IPC__.invoke("devices_list", {}));
  check(during.length === before.length, "nothing is recorded while the response is only shown");
  check((await cards.count()) === before.length, "the devices screen lists no new device");

  // Confirmed (as a user would for the real device), it is admitted with the fingerprint shown.
  await compare.getByRole("button", { name: "Fingerprints match — pair device" }).click();
  await compare.waitFor({ state: "detached" });
  const paired = cards.filter({ hasText: "Victim's phone" });
  await paired.waitFor();
  check((await paired.locator("code").textContent()) === fingerprint, "the admitted device has the fingerprint that was compared");
  check((await paired.locator("[data-tone]").textContent()) === "Trusted", "the confirmed device is trusted");
}
