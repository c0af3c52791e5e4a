/**
 * One-at-a-time queue of the vault window's long operations. Each operation
 * starts only once the previous one has fully ended (list reload included),
 * whether it succeeded or failed.
 */
export interface OperationHooks {
  /** The operation starts: show its label, clear the last progress. */
  begin(label: string): void;
  /** The task failed with this value (shown as an error toast). */
  fail(error: unknown): void;
  /** The operation ended: clear label and progress, then reload the list; awaited. */
  end(): void | Promise<void>;
}

export type OperationTask = () => Promise<unknown> | unknown;

export interface OperationQueue {
  run(label: string, task: OperationTask): void;
  /** Resolves once every operation queued so far has ended. */
  idle(): Promise<void>;
  /** Drops the hooks: later operations do not start and late answers are ignored. */
  dispose(): void;
}

export function createOperationQueue(hooks: OperationHooks): OperationQueue {
  let tail: Promise<void> = Promise.resolve();
  let disposed = false;

  const step = async (label: string, task: OperationTask): Promise<void> => {
    if (disposed) return;
    hooks.begin(label);
    try {
      await task();
    } catch (error) {
      if (!disposed) hooks.fail(error);
    }
    if (disposed) return;
    try {
      await hooks.end();
    } catch {
      // A failed reload reports itself; it must not stall the queue.
    }
  };

  return {
    run(label, task) {
      tail = tail.then(() => step(label, task));
    },
    idle() {
      return tail;
    },
    dispose() {
      disposed = true;
    },
  };
}
