// The device-capability interface the workspace talks to, and the only implementation it is
// built with: everything in memory, nothing of the host's commands.

const copy = (value) => structuredClone(value);

export function createMemoryCapabilities(options = {}) {
  const {
    surface = 'web',
    platform = 'web',
    deviceId = 'development-device',
    online = true,
  } = options;
  const storage = new Map();
  const queue = [];

  return {
    runtime: {
      getContext: async () => ({ surface, platform, online }),
    },
    secureStorage: {
      get: async (key) => (storage.has(key) ? storage.get(key) : null),
      set: async (key, value) => {
        storage.set(key, value);
      },
      remove: async (key) => {
        storage.delete(key);
      },
    },
    connectivity: {
      isOnline: async () => online,
    },
    printing: {
      printHtml: async () => ({ accepted: false }),
    },
    notifications: {
      show: async () => ({ accepted: false }),
    },
    device: {
      getId: async () => deviceId,
    },
    offlineQueue: {
      enqueue: async (command) => {
        queue.push(copy(command));
      },
      list: async () => copy(queue),
      remove: async (id) => {
        const index = queue.findIndex((entry) => entry.id === id);
        if (index >= 0) queue.splice(index, 1);
      },
    },
  };
}
