export const updateBridge = { name: "bridge" };
