import "../styles/app.css";
export function start(name: string): void {
  const app = document.getElementById("app");
  if (!app) throw new Error("Missing #app");
  app.textContent = name;
}
