// Dom: the page's DOM helpers, `$` (an element by id) and `el` (an element
// built with its texts as text nodes); below App, which hands them on.
'use strict';
const Dom = (function () {
  const $ = (id) => document.getElementById(id);

  // el('td', {class: 'note', title: 'x', dataset: {id}}, 'text', child) —
  // texts always go in as text nodes, never as markup.
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    if (attrs) {
      for (const [name, value] of Object.entries(attrs)) {
        if (value === undefined || value === null || value === false) continue;
        if (name === 'class') node.className = value;
        else if (name === 'text') node.textContent = value;
        else if (name === 'dataset') Object.assign(node.dataset, value);
        else node.setAttribute(name, value === true ? '' : String(value));
      }
    }
    for (const child of children) {
      if (child === undefined || child === null) continue;
      node.appendChild(typeof child === 'string' || typeof child === 'number'
        ? document.createTextNode(String(child)) : child);
    }
    return node;
  }

  return Object.freeze({ $, el });
})();
