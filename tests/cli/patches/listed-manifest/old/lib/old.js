export const old = 0;
