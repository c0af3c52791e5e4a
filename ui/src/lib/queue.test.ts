import { describe, expect, it } from "vitest";
import { createOperationQueue } from "./queue";

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function recorder() {
  const log: string[] = [];
  const reloads: Array<ReturnType<typeof deferred<void>>> = [];
  const hooks = {
    begin: (label: string) => log.push(`begin ${label}`),
    fail: (error: unknown) => log.push(`fail ${error instanceof Error ? error.message : String(error)}`),
    end: () => {
      log.push("end");
      const reload = deferred<void>();
      reloads.push(reload);
      return reload.promise.then(() => {
        log.push("reloaded");
      });
    },
  };
  return { log, reloads, hooks };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("operation queue", () => {
  it("runs one operation at a time and waits for the reload before the next", async () => {
    const { log, reloads, hooks } = recorder();
    const queue = createOperationQueue(hooks);
    const first = deferred();
    queue.run("A", () => first.promise);
    queue.run("B", () => log.push("task B"));
    await flush();
    expect(log).toEqual(["begin A"]);
    first.resolve();
    await flush();
    expect(log).toEqual(["begin A", "end"]);
    reloads[0].resolve();
    await flush();
    expect(log).toEqual(["begin A", "end", "reloaded", "begin B", "task B", "end"]);
    reloads[1].resolve();
    await queue.idle();
  });

  it("a failed task shows its failure and never blocks the next", async () => {
    const { log, reloads, hooks } = recorder();
    const queue = createOperationQueue(hooks);
    queue.run("A", () => Promise.reject("Coffre verrouillé : déverrouillez Quillmere d'abord."));
    queue.run("B", () => {
      throw new Error("boom");
    });
    queue.run("C", () => undefined);
    for (let i = 0; i < 3; i++) {
      await flush();
      reloads[i].resolve();
    }
    await queue.idle();
    expect(log).toEqual([
      "begin A", "fail Coffre verrouillé : déverrouillez Quillmere d'abord.", "end", "reloaded",
      "begin B", "fail boom", "end", "reloaded",
      "begin C", "end", "reloaded",
    ]);
  });

  it("a failing reload does not stall the queue", async () => {
    const log: string[] = [];
    const queue = createOperationQueue({
      begin: (label) => log.push(label),
      fail: () => log.push("fail"),
      end: () => Promise.reject(new Error("list")),
    });
    queue.run("A", () => undefined);
    queue.run("B", () => undefined);
    await queue.idle();
    expect(log).toEqual(["A", "B"]);
  });

  it("after dispose, queued operations never start and late failures are dropped", async () => {
    const { log, hooks } = recorder();
    const queue = createOperationQueue(hooks);
    const first = deferred();
    queue.run("A", () => first.promise);
    queue.run("B", () => log.push("task B"));
    await flush();
    queue.dispose();
    first.reject("late");
    await queue.idle();
    expect(log).toEqual(["begin A"]);
  });
});
