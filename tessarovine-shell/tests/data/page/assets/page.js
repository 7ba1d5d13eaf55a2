const events = [];
window.__tessarovine_dispatch = (event, payload) => events.push({ event, payload });
window.shellTestEvents = events;
document.getElementById("status").textContent = "script ran";
