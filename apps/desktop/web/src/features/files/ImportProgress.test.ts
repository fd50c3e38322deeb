import { describe, expect, it } from "vitest";
import type { TransferDto } from "../../backend/schemas";
import { uploadProgress } from "./ImportProgress";

const ours = "5c1e1a52-3d4b-4e6f-8a9b-0c1d2e3f4a5b";
const other = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

const upload = (id: string, status: TransferDto["status"], total: number, done: number, nodeId = ours): TransferDto => ({
  id,
  direction: "upload",
  status,
  priority: 0,
  bytesTotal: total,
  bytesCompleted: done,
  retryCount: 0,
  createdAt: 0,
  nodeId,
});

describe("the import's upload bar", () => {
  it("counts the import's finished bytes against all of its bytes", () => {
    const list = [
      upload("running", "running", 100, 40),
      upload("queued", "queued", 100, 0),
      upload("paused", "paused", 50, 10),
      upload("finishing", "complete", 100, 100), // the event reached the list before its poll
      upload("elsewhere", "running", 1000, 500, other), // another import's
    ];
    const completed = [
      { transfer: upload("done", "complete", 200, 200), at: 1 },
      { transfer: upload("finishing", "complete", 100, 100), at: 2 },
      { transfer: upload("done-elsewhere", "complete", 70, 70, other), at: 3 },
    ];
    expect(uploadProgress(list, completed, new Set([ours]))).toEqual({ pending: 3, total: 550, done: 350 });
  });

  it("leaves out uploads that ended otherwise, and is done when none is pending", () => {
    const list = [upload("failed", "failed", 100, 30), upload("cancelled", "cancelled", 100, 0)];
    const completed = [{ transfer: upload("done", "complete", 200, 200), at: 1 }];
    expect(uploadProgress(list, completed, new Set([ours]))).toEqual({ pending: 0, total: 200, done: 200 });
  });
});
